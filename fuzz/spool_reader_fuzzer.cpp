// The spool reader on mutated spool databases grown from a real stand-in
// spool: never crashes, keeps to its time and size bounds, and returns only
// valid UTF-8 bodies. That the bodies are exactly those SQLite itself gives is
// checked apart, over the kept corpus, by spool_reference.py with spool_dump.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "check.h"
#include "fixtures/spool.h"
#include "reference_utf8.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::temp_dir("spool");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = fuzz::temp_dir() / "veskery" / "mb";
  fs::create_directories(dir);
  {
    std::ofstream file(dir / "spool.db", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fixtures::SpoolReadBounds bounds;
  bounds.time = std::chrono::milliseconds(300);
  bounds.value_bytes = 1 << 16;
  bounds.total_bytes = std::size_t{1} << 18;
  const auto started = std::chrono::steady_clock::now();
  const fixtures::SpoolRead read =
      fixtures::read_spool(fuzz::temp_dir(), fuzz::temp_dir(), "mb", bounds);
  const auto took = std::chrono::steady_clock::now() - started;
  // The bound is checked between SQLite's steps; allow for a slow machine.
  fuzz::check(took < bounds.time + std::chrono::seconds(2), "the read keeps to its time bound",
              read.outcome);
  std::size_t total = 0;
  for (const std::string& body : read.bodies) {
    fuzz::check(fuzz::reference_is_valid(body), "every body is valid UTF-8", fuzz::shown(body));
    fuzz::check(body.size() <= static_cast<std::size_t>(bounds.value_bytes),
                "no body is over the value bound", read.outcome);
    total += body.size();
  }
  fuzz::check(total <= bounds.total_bytes, "the bodies keep to the total bound", read.outcome);
  fuzz::check(!read.outcome.empty(), "the read says how it went");
  fs::remove_all(fuzz::temp_dir() / "veskery");
  return 0;
}
