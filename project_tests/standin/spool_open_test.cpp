// A spool that SQLite cannot open: the message says why, not only SQLite's
// "unable to open database file".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "sandbox.h"

namespace standin_test {
namespace {

struct Unopenable {
  const char* name;
  std::function<std::string(const Sandbox&)> store;  // made ready; returns QEL_HOME
  const char* why;
};

void PrintTo(const Unopenable& unopenable, std::ostream* os) {
  *os << unopenable.name;
}

class UnopenableSpool : public ::testing::TestWithParam<Unopenable> {};

TEST_P(UnopenableSpool, SaysWhyAndTakesNothing) {
  Sandbox box;
  write_file(box.drop("a", "signoff"), "bye");
  // The store is prepared only after the drop is written, and its path is passed straight in as
  // QEL_HOME.
  const std::string store = GetParam().store(box);

  const Outcome run = run_vesk({"poll", "a", "listen", "--setup", "--timeout", "800"}, box.work,
                               {{"HOME", box.root}, {"QEL_HOME", store}});

  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot open spool " + store + "/veskery/a-psyche/spool.db: "),
            std::string::npos)
      << run.err;
  // Besides SQLite's own message, the error must contain the reason in why.
  EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
  // The failed open leaves the signoff drop untaken.
  EXPECT_EQ(read_file(box.drop("a", "signoff")), "bye");
}

// Each case's name becomes the test name's suffix and, through PrintTo, its printed form.
INSTANTIATE_TEST_SUITE_P(
    Stores, UnopenableSpool,
    ::testing::Values(
        // Each directory name is allowed; together they pass SQLite's path limit.
        Unopenable{"PathOverSqlitesLimit",
                   [](const Sandbox& box) {
                     // Three parts of 200 'd's plus separators make a path over 600 bytes before
                     // the spool's own part is added.
                     const std::string part(200, 'd');
                     return box.root + "/" + part + "/" + part + "/" + part;
                   },
                   "bytes long, over SQLite's limit of"},
        Unopenable{"SpoolIsADirectory",
                   [](const Sandbox& box) {
                     // A directory at the spool's own path makes SQLite's open fail with the
                     // reason "Is a directory".
                     std::filesystem::create_directories(box.spool_path("a"));
                     return box.store;
                   },
                   "unable to open database file (Is a directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin_test
