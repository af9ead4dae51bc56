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

// The processor's name as the About window shows it: the first "model name" of /proc/cpuinfo, or
// "Unknown CPU".
std::string GetProcessorName();

// The processor name of a cpuinfo text: the value of its first "model name" line with trailing
// blanks removed (leading ones stay); "Unknown CPU" when there is no such line or its value is
// blank.
std::string ProcessorNameFromCpuinfo(std::string_view cpuinfo);

// The machine's total physical memory as "<megabytes> MB", or "unknown" when the system does not
// say.
std::string GetTotalMemoryText();

// The text GetTotalMemoryText makes of the kernel's memory figures: total units times the unit
// size in bytes, in whole megabytes (2^20 bytes, rounded down).
std::string TotalMemoryText(uint64_t totalUnits, uint32_t unitBytes);

// The HTTP library and its version, such as "libcurl 7.88.1".
std::string GetHttpLibraryText();

}  // namespace kt
