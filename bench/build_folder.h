#pragma once

// GPU benchmarks read shaders and fonts from "Shaders" and "UI" in the working directory; the
// build folder above the benchmark program has both.

#include <filesystem>
#include <string>
#include <system_error>

namespace kt::bench {

// Stays where it is when "Shaders" is here, else moves into the build folder above the program.
// `previous` gets the working directory to go back to. False with `error` when neither has it.
inline bool EnterBuildFolder(std::filesystem::path& previous, std::string& error) {
    std::error_code ec;
    previous = std::filesystem::current_path(ec);
    if (std::filesystem::is_directory("Shaders", ec)) return true;
    const auto build =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    if (!ec && std::filesystem::is_directory(build / "Shaders", ec)) {
        std::filesystem::current_path(build, ec);
        if (!ec) return true;
    }
    error = "no Shaders folder here or in the build folder above the program";
    return false;
}

}  // namespace kt::bench
