// What the stand-in asks of the operating system outside its files: the
// process's set-up, its arguments and environment, paths and error texts.
// One implementation per system (platform/posix, platform/windows), chosen by
// the build.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

// Readies the process before any command runs; a Failure when it cannot.
void prepare_process();

// The command line's arguments after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The variable's value as UTF-8; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The length in bytes of `path` made absolute against the working directory.
size_t absolute_path_length(const std::string& path);

// The system's text for an error code that a system call or SQLite reported.
std::string system_error_text(int code);

}  // namespace vesk::platform
