// spool_dump FILE: reads FILE as a mailbox's spool, as the suite does, and
// prints the outcome and the bodies as JSON, for spool_reference.py.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "fixtures/spool.h"
#include "utf8/json.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: spool_dump FILE\n";
    return 2;
  }
  char pattern[] = "/tmp/file-drop-spool-dump-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path base = pattern;
  fs::create_directories(base / "veskery" / "mb");
  fs::copy_file(argv[1], base / "veskery" / "mb" / "spool.db");
  const fixtures::SpoolRead read = fixtures::read_spool(base, base, "mb");
  std::error_code ignored;
  fs::remove_all(base, ignored);
  std::cout << "{\"outcome\": " << utf8::json_string(read.outcome) << ", \"bodies\": [";
  for (std::size_t i = 0; i < read.bodies.size(); ++i) {
    std::cout << (i == 0 ? "" : ", ") << utf8::json_string(read.bodies[i]);
  }
  std::cout << "]}\n";
  return 0;
}
