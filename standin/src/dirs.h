// Directories of the store: made with their parents, and made durable.
#pragma once

#include <string>

namespace vesk {

// Creates dir and its missing parents; returns true when it created `dir`
// itself. Fails when something that is not a directory stands in the way.
// `durable` syncs the parent of every directory it creates.
bool make_dirs(const std::string& dir, bool durable = false);

// fsync on the directory at path (so that a new entry in it is durable).
void sync_dir(const std::string& dir);

}  // namespace vesk
