#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kt {

// The platform the program was built for, as the start-up log and the About window show it:
// "Linux 64-bit" here, "Windows 64-bit" on Windows.
std::string GetPlatformName();

// The operating system's name and build as one line, such as
// "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)". Never fails: without an os-release
// file the name is "Linux", and without a kernel release "(version unavailable)" follows the name.
std::string GetOsVersionString();

// The line GetOsVersionString makes from the text of an os-release file (possibly empty) and the
// kernel release (possibly empty). The name is PRETTY_NAME, else NAME and VERSION, else "Linux".
std::string LinuxVersionText(std::string_view osRelease, std::string_view kernelRelease);

// The Windows name of a version record: "<name> (Build <n>)" from the table of known releases,
// else "Windows 64-bit <major>.<minor> (Build <n>)". `server` is a product type other than
// workstation.
std::string WindowsVersionText(uint32_t major, uint32_t minor, uint32_t build, bool server);

}  // namespace kt
