// Several listeners and downloaders of one agent at once, writers placing
// drops every way there is (some slowly), and optionally random kill -9 of the
// stand-ins with restarts. Afterwards every drop's text must be recorded
// whole, in the spool or the context file; it reports drops lost, recorded
// partially and recorded twice.
//   standin_delivery_stress VESK DROPS [--kill] [--seed N]
// Exit status 0 when nothing was lost or partial, no stand-in failed, and
// (without --kill) nothing was recorded twice; 1 otherwise; 2 on bad usage.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drop_writer.h"
#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"
#include "sqlite/handles.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace standin_test {
namespace {

constexpr const char* kAgent = "stress";
constexpr int kListeners = 3;
constexpr int kDownloaders = 3;
constexpr int kWriters = 2;
// Bounds every phase: a broken stand-in fails the run instead of hanging it.
constexpr auto kPhaseLimit = 120s;

struct Settings {
  std::string vesk;
  int drops = 0;
  bool kill = false;
  unsigned seed = 1;
};

struct PlacedDrop {
  std::string kind;
  std::string text;
  Placement how;
  bool slow;
};

std::string read_whole(const std::string& path) {
  const posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  std::string content;
  if (fd) (void)posix::read_all(fd.get(), content);
  return content;
}

// The stand-ins that run now, so that the killer can pick one. Every call on
// a child happens under the lock: its owner and the killer share it.
class Running {
 public:
  void add(test_support::MonitoredChild* child) {
    const std::lock_guard lock(mutex_);
    children_.push_back(child);
  }
  // Takes the child off the list once it has ended; false while it runs.
  bool remove_if_ended(test_support::MonitoredChild* child) {
    const std::lock_guard lock(mutex_);
    if (child->running()) return false;
    std::erase(children_, child);
    return true;
  }
  void remove(test_support::MonitoredChild* child) {
    const std::lock_guard lock(mutex_);
    std::erase(children_, child);
  }
  bool kill_one(std::mt19937& random) {
    const std::lock_guard lock(mutex_);
    if (children_.empty()) return false;
    auto* child = children_[std::uniform_int_distribution<size_t>(0, children_.size() - 1)(random)];
    child->signal(SIGKILL);
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<test_support::MonitoredChild*> children_;
};

struct Tally {
  std::atomic<int> listener_runs{0};
  std::atomic<int> downloader_runs{0};
  std::atomic<int> killed{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::string first_failure;

  void failed(const std::string& what) {
    ++failures;
    const std::lock_guard lock(mutex);
    if (first_failure.empty()) first_failure = what;
  }
};

class Stress {
 public:
  explicit Stress(Settings settings)
      : settings_(std::move(settings)),
        root_(home_.path().string()),
        work_(root_ + "/work"),
        claude_(work_ + "/.claude"),
        store_(root_ + "/.qel"),
        logs_(root_ + "/logs"),
        random_(settings_.seed) {
    fs::create_directories(claude_);
    fs::create_directories(logs_);
  }

  int run();

 private:
  // Runs one stand-in to its end (or its kill) and says how it went.
  void run_stand_in(const std::vector<std::string>& args, const std::string& log, bool listener);
  void keep_listening(int slot);
  void keep_downloading(int slot);
  void write_drops(int writer);
  void write_drops_from(int writer);
  // Runs a thread's work; an exception counts as a failure instead of ending the process.
  template <class Work>
  void guarded(Work&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      tally_.failed(e.what());
    }
  }
  void kill_at_random();
  bool wait_drained();
  std::map<std::string, int> recorded(int& unreadable) const;

  Settings settings_;
  test_support::TempDir home_;
  const std::string root_, work_, claude_, store_, logs_;
  std::mt19937 random_;  // for making the drops, before the threads start
  std::vector<PlacedDrop> drops_;
  std::atomic<int> next_drop_{0};
  std::atomic<bool> writing_{true};
  std::atomic<bool> stop_{false};
  Running running_;
  Tally tally_;
};

void Stress::run_stand_in(const std::vector<std::string>& args, const std::string& log,
                          bool listener) {
  auto child = std::make_unique<test_support::MonitoredChild>(
      test_support::ChildCommand(settings_.vesk, args)
          .env({{"HOME", root_}, {"QEL_HOME", store_}})
          .cwd(work_)
          .stdout_to("/dev/null")
          .stderr_to(log));
  running_.add(child.get());
  (listener ? tally_.listener_runs : tally_.downloader_runs)++;
  // Listeners run until a signoff; at the end they are stopped with the rest.
  while (!running_.remove_if_ended(child.get())) {
    if (stop_) {
      running_.remove(child.get());
      child->signal(SIGKILL);
      (void)child->finish(std::chrono::milliseconds(kPhaseLimit));
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
  const auto ended = child->finish(std::chrono::milliseconds(kPhaseLimit));
  if (!ended) return tally_.failed(args[0] + " did not end: " + read_whole(log));
  const int status = ended->wait_status;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    ++tally_.killed;
  } else if (!WIFEXITED(status) ||
             !(WEXITSTATUS(status) == 0 || (!listener && WEXITSTATUS(status) == 4))) {
    tally_.failed(args[0] + " " + args[1] + " ended with status " + std::to_string(status) + ": " +
                  read_whole(log));
  }
}

void Stress::keep_listening(int slot) {
  const std::string log = logs_ + "/listener-" + std::to_string(slot);
  guarded([&] {
    while (!stop_) {
      run_stand_in({"poll", kAgent, "listen", "--setup", "--timeout", "600"}, log, true);
    }
  });
}

void Stress::keep_downloading(int slot) {
  const std::string log = logs_ + "/downloader-" + std::to_string(slot);
  guarded([&] {
    while (!stop_) {
      run_stand_in({"live", "psyche-download", kAgent}, log, false);
      std::this_thread::sleep_for(10ms);
    }
  });
}

void Stress::write_drops(int writer) {
  guarded([&] { write_drops_from(writer); });
}

void Stress::write_drops_from(int writer) {
  const std::string scratch = root_ + "/scratch-" + std::to_string(writer);
  for (int n = next_drop_++; n < settings_.drops; n = next_drop_++) {
    const PlacedDrop& drop = drops_[static_cast<size_t>(n)];
    const DropWrite write{claude_ + "/" + kAgent + "-" + drop.kind + ".md", scratch, drop.text,
                          drop.how, drop.slow ? 40ms : 0ms};
    // The name is free again once a stand-in has claimed the drop before.
    const auto deadline = Clock::now() + kPhaseLimit;
    while (!place_drop(write)) {
      if (Clock::now() >= deadline) {
        return tally_.failed("drop " + std::to_string(n) + " could not be placed: " + drop.kind +
                             " never taken up");
      }
      std::this_thread::sleep_for(1ms);
    }
  }
}

void Stress::kill_at_random() {
  std::mt19937 random(settings_.seed + 1);
  while (writing_) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(random)));
    running_.kill_one(random);
  }
}

// Waits until every drop and claim is gone from `.claude`: then every record
// has been committed.
bool Stress::wait_drained() {
  const auto deadline = Clock::now() + kPhaseLimit;
  while (Clock::now() < deadline) {
    if (fs::is_empty(claude_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string unescape(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string plain;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(at, entity.size()) == entity) {
        plain += c;
        at += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[at++];
  }
  return plain;
}

// How often each text was recorded, in the spool and the context file.
std::map<std::string, int> Stress::recorded(int& unreadable) const {
  std::map<std::string, int> counts;
  const std::string spool = store_ + "/veskery/" + kAgent + "-psyche/spool.db";
  const sqlite::Opened db = sqlite::open(spool.c_str(), SQLITE_OPEN_READONLY);
  const sqlite::Prepared stmt =
      db.ok() ? sqlite::prepare(db.db.get(), "SELECT body FROM messages") : sqlite::Prepared{};
  if (db.ok() && stmt.ok()) {
    while (sqlite3_step(stmt.stmt.get()) == SQLITE_ROW) {
      const std::string_view body =
          reinterpret_cast<const char*>(sqlite3_column_text(stmt.stmt.get(), 0));
      const auto open = body.find("\">");
      const auto close = body.rfind("</vesk_event>");
      if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        ++unreadable;
        continue;
      }
      ++counts[unescape(body.substr(open + 2, close - open - 2))];
    }
  } else {
    ++unreadable;
  }
  // Sections: a "## Pending ..." line, then the text on one line (drop texts
  // here hold no line end).
  const std::string context = read_whole(store_ + "/psyches/tracked/" + kAgent + ".md");
  size_t at = 0;
  while (at < context.size()) {
    const auto header_end = context.find('\n', at);
    if (context.compare(at, 11, "## Pending ") != 0 || header_end == std::string::npos) {
      ++unreadable;
      break;
    }
    const auto text_end = context.find('\n', header_end + 1);
    if (text_end == std::string::npos) {
      ++unreadable;
      break;
    }
    ++counts[context.substr(header_end + 1, text_end - header_end - 1)];
    at = text_end + 1;
  }
  return counts;
}

int Stress::run() {
  std::map<Placement, int> ways;
  int slow = 0, signoffs = 0;
  for (int n = 0; n < settings_.drops; ++n) {
    PlacedDrop drop;
    drop.kind = n % 10 == 9 ? "signoff" : "commune";
    drop.how = kPlacements[random_() % std::size(kPlacements)];
    drop.slow = random_() % 5 == 0;
    const std::string payload(1 + random_() % 6000, static_cast<char>('a' + n % 26));
    drop.text = "drop-" + std::to_string(n) + " <" + std::string(placement_name(drop.how)) +
                "> & " + payload + " end-" + std::to_string(n);
    ++ways[drop.how];
    slow += drop.slow;
    signoffs += drop.kind == "signoff";
    drops_.push_back(std::move(drop));
  }

  const auto start = Clock::now();
  std::vector<std::thread> stand_ins;
  for (int slot = 0; slot < kListeners; ++slot) {
    stand_ins.emplace_back([this, slot] { keep_listening(slot); });
  }
  for (int slot = 0; slot < kDownloaders; ++slot) {
    stand_ins.emplace_back([this, slot] { keep_downloading(slot); });
  }
  std::thread killer;
  if (settings_.kill) killer = std::thread([this] { kill_at_random(); });
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([this, writer] { write_drops(writer); });
  }
  for (auto& writer : writers) writer.join();
  writing_ = false;
  if (killer.joinable()) killer.join();
  const bool drained = wait_drained();
  stop_ = true;
  for (auto& thread : stand_ins) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  int unreadable = 0;
  std::map<std::string, int> counts = recorded(unreadable);
  int lost = 0, twice = 0;
  for (const PlacedDrop& drop : drops_) {
    const auto found = counts.find(drop.text);
    if (found == counts.end()) {
      ++lost;
      continue;
    }
    if (found->second > 1) twice += found->second - 1;
    counts.erase(found);
  }
  // Whatever is left was recorded but is not the whole text of any drop.
  const int partial = static_cast<int>(counts.size()) + unreadable;

  std::printf("variant=%s drops=%d signoffs=%d slow=%d", settings_.kill ? "kill" : "no-kill",
              settings_.drops, signoffs, slow);
  for (const auto& [how, count] : ways) {
    std::printf(" %s=%d", std::string(placement_name(how)).c_str(), count);
  }
  std::printf(
      "\nlost=%d partial=%d twice=%d listener-runs=%d downloader-runs=%d killed=%d "
      "failures=%d drained=%s seconds=%.1f\n",
      lost, partial, twice, tally_.listener_runs.load(), tally_.downloader_runs.load(),
      tally_.killed.load(), tally_.failures.load(), drained ? "yes" : "no", seconds);
  if (!tally_.first_failure.empty()) {
    std::printf("first failure: %s\n", tally_.first_failure.c_str());
  }
  const bool ok = lost == 0 && partial == 0 && tally_.failures == 0 && drained &&
                  (settings_.kill || twice == 0);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace standin_test

int main(int argc, char** argv) {
  standin_test::Settings settings;
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool usable = args.size() >= 2;
  if (usable) {
    settings.vesk = fs::absolute(args[0]).string();
    settings.drops = std::atoi(args[1].c_str());
    usable = settings.drops > 0;
  }
  for (size_t i = 2; usable && i < args.size(); ++i) {
    if (args[i] == "--kill") {
      settings.kill = true;
    } else if (args[i] == "--seed" && i + 1 < args.size()) {
      settings.seed = static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10));
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr, "usage: standin_delivery_stress VESK DROPS [--kill] [--seed N]\n");
    return 2;
  }
  return standin_test::Stress(settings).run();
}
