#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file reads and writes through close-on-exec descriptors, and listings.
namespace test_support {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Creates or truncates the file; false when any step fails.
bool write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// Appends with one write, so that concurrent writers never interleave.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);

// The entries directly inside dir, sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);

}  // namespace test_support
