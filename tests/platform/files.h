#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/os_error.h"
#include "utf8/path.h"

// The file-system calls of the scenarios, one implementation per system.
// Nothing here stops a case: each call returns its result or the platform
// error. What the tool left in a sandbox is outside input: reads below a
// sandbox root never follow a link (a symbolic link, or any reparse point on
// Windows) and never block.
namespace fixtures::platform {

// The path as it appears in texts: UTF-8 (on POSIX its bytes as they are).
inline std::string path_text(const std::filesystem::path& path) {
  return utf8::of_path(path);
}

// The directory and its missing parents; an existing directory is no error.
std::optional<OsError> create_dir_all(const std::filesystem::path& dir);

// Creates the file or replaces its content, byte for byte.
std::optional<OsError> write_file(const std::filesystem::path& file, std::string_view bytes);

// Creates dir/name, which must not exist yet: an entry already there is never
// written through or replaced. executable: a script the user may run.
std::optional<OsError> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                      std::string_view bytes, bool executable);

// The bytes of a regular file, never through a link at the file itself. A
// directory keeps the error a read of it gives; any other kind is refused
// with an operation that names it ("read file (a FIFO)").
std::variant<std::string, OsError> read_regular_file(const std::filesystem::path& file);

// The same for a file below root, with no link at any component below root.
std::variant<std::string, OsError> read_regular_file_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& file);

// The error code that says bytes are not the text they should be.
int not_text_error() noexcept;

// Whether the file system reports an entry of any kind at the path (a link
// counts even when its target is missing). Only "no such entry" is absent;
// any other failure is an error.
std::variant<bool, OsError> entry_exists(const std::filesystem::path& path);

// Full paths of the entries directly inside dir, in the order the directory
// yields them; empty when it cannot be listed.
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir) noexcept;

// How a file below root can be reached: not at all, only through a link at
// some component below root, or through directories alone.
enum class Reach { absent, through_link, reachable };
Reach reach_below(const std::filesystem::path& root, const std::filesystem::path& file);

// The system's temporary directory, absolute.
std::filesystem::path system_temp_dir();

// A new directory in parent named prefix followed by characters no other
// process can predict, made exclusively (never an existing one). The error
// names parent/prefix followed by the placeholder of the name.
std::variant<std::filesystem::path, OsError> make_unique_dir(const std::filesystem::path& parent,
                                                             std::string_view prefix);

}  // namespace fixtures::platform
