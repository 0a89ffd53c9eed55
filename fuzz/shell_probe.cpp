// Run by the shell-command fuzz target through the printed command: writes
// what it received, each item ended by NUL: its working directory, the number
// of its arguments and the arguments, "--env", the variables the target sets
// (NAME=VALUE, never "--seed"), "--seed", the bytes of ./seed when there is one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void item(const std::string& text) {
  std::cout << text << '\0';
}

}  // namespace

int main(int argc, char** argv) {
  item(std::filesystem::current_path().native());
  item(std::to_string(argc - 1));  // counted: an argument may be any text
  for (int i = 1; i < argc; ++i) item(argv[i]);
  item("--env");
  for (const char* name : {"HOME", "QEL_HOME", "FUZZ_VALUE"}) {
    if (const char* value = std::getenv(name)) item(std::string(name) + "=" + value);
  }
  item("--seed");
  if (std::ifstream seed{"seed", std::ios::binary}) {
    item(std::string(std::istreambuf_iterator<char>(seed), {}));
  }
  return 0;
}
