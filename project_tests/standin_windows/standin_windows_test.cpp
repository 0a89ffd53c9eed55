// The stand-in on Windows: paths through UTF-16, drops that a writer holds
// open, the claim, the listener's change events and a `.claude` that is a
// link. Each case runs vesk.exe as its own process in a sandbox whose name
// holds non-ASCII letters.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Converts UTF-8 to UTF-16 in two calls. The first call passes no buffer and gets back the count
// of UTF-16 units needed; the second call fills a string of that size. Because the byte length is
// passed explicitly, no terminator is counted. For example, "é" is 2 bytes and gives n = 1. A
// failed conversion gives n = 0 and so an empty string.
std::wstring wide(std::string_view utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Closes a handle once.
struct Handle {
  // Both INVALID_HANDLE_VALUE and nullptr count as "no handle" here, in close and in operator bool
  // alike.
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  // Resetting h after closing lets close be called early and the destructor run later without
  // closing the same handle twice; finish depends on this.
  void close() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  explicit operator bool() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// The share mode admits a writer that still holds the file, and a missing file yields "" rather
// than an error. The loop stops when ReadFile reports 0 bytes at the end.
std::string read_file(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  std::string content;
  if (!file) return content;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(file.h, buf, sizeof buf, &n, nullptr) && n > 0) content.append(buf, n);
  return content;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The file is opened with no sharing and CREATE_ALWAYS, so an existing file is truncated. A failed
// ASSERT returns early from this void helper and fails the test.
void write_file(const std::wstring& path, std::string_view text) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file) << "cannot create the file, error " << ::GetLastError();
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(file.h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
}

// Removes a tree without following links (a link is removed as the link).
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      const bool is_dir = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      // A directory that is a reparse point is removed as the link itself and not walked into, so
      // the link test's elsewhere directory is emptied only by its own path.
      if (is_dir && !is_link) {
        remove_tree(path);
      } else if (is_dir) {
        ::RemoveDirectoryW(path.c_str());
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// The zero defaults are what vesk returns when the process could not be started.
struct Outcome {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

class StandinWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    // Non-ASCII letters in every path the stand-in gets: they reach the
    // system only if it speaks UTF-16 to it.
    for (unsigned attempt = 0;; ++attempt) {
      // The pid and attempt counter keep each run's sandbox apart. A leftover directory with the
      // same name moves on to the next attempt; any other CreateDirectoryW error fails SetUp.
      root_ = std::wstring(temp) + L"vesk-\u00e9t\u00e9-\u043f\u0443\u0442\u044c-" +
              std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
      if (::CreateDirectoryW(root_.c_str(), nullptr)) break;
      ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    work_ = root_ + L"\\work";
    store_ = root_ + L"\\store";
    // Only the path is set here: each test decides whether .claude exists, through make_claude,
    // the listener or a link.
    claude_ = work_ + L"\\.claude";
    ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr));
  }
  void TearDown() override { remove_tree(root_); }

  void make_claude() { ASSERT_TRUE(::CreateDirectoryW(claude_.c_str(), nullptr)); }

  // Starts vesk with `args` in the work directory, QEL_HOME the store, its
  // output going to files of the sandbox.
  PROCESS_INFORMATION start(const std::wstring& args, Handle& out, Handle& err) {
    // bInheritHandles is TRUE, and these handles are inheritable, so the child writes its stdout
    // and stderr straight into out.txt and err.txt.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out.h = ::CreateFileW((root_ + L"\\out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, 0, nullptr);
    err.h = ::CreateFileW((root_ + L"\\err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, 0, nullptr);
    // The inherited environment with QEL_HOME replaced.
    std::wstring env;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated NAME=value strings ending at an empty one, so each step
    // moves on by the length plus 1. The match ignores case because Windows environment names do,
    // which drops any inherited QEL_HOME.
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
      if (_wcsnicmp(at, L"QEL_HOME=", 9) != 0) env.append(at).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(block);
    env.append(L"QEL_HOME=" + store_).push_back(L'\0');
    // This second NUL, after the last entry's own, ends the block.
    env.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.h;
    startup.hStdError = err.h;
    // The quotes keep a space in the executable's path from splitting the command line. The line
    // is passed through data() because CreateProcessW takes a writable buffer.
    std::wstring line = L"\"" + wide(VESK_STANDIN) + L"\" " + args;
    PROCESS_INFORMATION process{};
    const bool started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                         env.data(), work_.c_str(), &startup, &process);
    // EXPECT rather than ASSERT, because this returns a value. On failure process stays zeroed,
    // and callers check for a null hProcess.
    EXPECT_TRUE(started) << "cannot start vesk, error " << ::GetLastError();
    return process;
  }

  Outcome finish(PROCESS_INFORMATION process, Handle& out, Handle& err) {
    Outcome run;
    // On a timeout the process is killed and then waited for, so its output files are complete
    // before they are read.
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "vesk did not end within 60 s";
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The parent's copies of the write handles are closed before the output files are read back.
    out.close();
    err.close();
    run.out = read_file(root_ + L"\\out.txt");
    run.err = read_file(root_ + L"\\err.txt");
    return run;
  }

  Outcome vesk(const std::wstring& args) {
    Handle out, err;
    const PROCESS_INFORMATION process = start(args, out, err);
    if (process.hProcess == nullptr) return {};
    return finish(process, out, err);
  }

  std::wstring root_, work_, store_, claude_;
};

TEST_F(StandinWindows, DownloadAppendsTheDropAndRemovesIt) {
  make_claude();
  // These bytes are the UTF-8 of "héllo". The check below expects them after the header's closing
  // ")\n" with a newline added, and stdout must equal the whole tracked file.
  write_file(claude_ + L"\\a-commune.md", "h\xc3\xa9llo");
  const Outcome run = vesk(L"live psyche-download a");
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  const std::string context = read_file(store_ + L"\\psyches\\tracked\\a.md");
  EXPECT_TRUE(context.starts_with("## Pending Commune (written ")) << context;
  EXPECT_TRUE(context.ends_with(")\nh\xc3\xa9llo\n")) << context;
  EXPECT_EQ(run.out, context);
  EXPECT_FALSE(exists(claude_ + L"\\a-commune.md"));
  EXPECT_FALSE(exists(claude_ + L"\\.a-commune.md.vesk-claim"));
}

TEST_F(StandinWindows, ADropAWriterHoldsOpenIsLeftUntilItIsClosed) {
  make_claude();
  const std::wstring drop = claude_ + L"\\a-commune.md";
  {
    // A writer that lets readers in: only the stand-in's share mode keeps
    // the half-written text from being taken.
    Handle writer(::CreateFileW(drop.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(writer);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(writer.h, "half", 4, &n, nullptr));
    const Outcome held = vesk(L"live psyche-download a");
    EXPECT_EQ(held.exit_code, 4u) << held.err;
    EXPECT_NE(held.err.find("still open for writing"), std::string::npos) << held.err;
    EXPECT_TRUE(exists(drop));
    EXPECT_FALSE(exists(store_ + L"\\psyches\\tracked\\a.md"));
    ASSERT_TRUE(::WriteFile(writer.h, " and whole", 10, &n, nullptr));
  }
  // Run after the writer closed: both writes, "half" and " and whole", end up in the context as
  // one body.
  const Outcome run = vesk(L"live psyche-download a");
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(read_file(store_ + L"\\psyches\\tracked\\a.md").ends_with(")\nhalf and whole\n"));
  EXPECT_FALSE(exists(drop));
}

TEST_F(StandinWindows, AClaimLeftBehindIsTakenFirstAndTheNewDropAfterIt) {
  // A run that died left its claim; a new drop has appeared since. The claim
  // must not be replaced by the new drop's claim.
  make_claude();
  write_file(claude_ + L"\\.a-commune.md.vesk-claim", "older");
  write_file(claude_ + L"\\a-commune.md", "newer");
  const Outcome run = vesk(L"live psyche-download a");
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  const std::string context = read_file(store_ + L"\\psyches\\tracked\\a.md");
  // Comparing the two positions shows that the old claim's body was appended before the new drop's
  // body.
  const auto older = context.find(")\nolder\n");
  const auto newer = context.find(")\nnewer\n");
  EXPECT_NE(older, std::string::npos) << context;
  EXPECT_NE(newer, std::string::npos) << context;
  EXPECT_LT(older, newer) << context;
  EXPECT_FALSE(exists(claude_ + L"\\.a-commune.md.vesk-claim"));
}

TEST_F(StandinWindows, ListenerRecordsADropThatAppearsWhileItWaits) {
  Handle out, err;
  const PROCESS_INFORMATION process = start(L"poll a listen --setup --timeout 30", out, err);
  ASSERT_NE(process.hProcess, nullptr);
  // The listener makes .claude; the signoff is written once it is there.
  for (int i = 0; i < 200 && !exists(claude_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file(claude_ + L"\\a-signoff.md", "bye");
  // Timing starts after the signoff is written. The 20 s bound below sits under the 30 s
  // --timeout, so only a wake-up on the change meets it.
  const auto started = std::chrono::steady_clock::now();
  const Outcome run = finish(process, out, err);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_NE(run.err.find("vesk: signoff dropped for a; listener exiting"), std::string::npos)
      << run.err;
  // Well before the timeout: the change notification woke it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(exists(store_ + L"\\veskery\\a-psyche\\spool.db"));
  EXPECT_FALSE(exists(claude_ + L"\\a-signoff.md"));
}

TEST_F(StandinWindows, AClaudeThatIsALinkIsRefused) {
  const std::wstring elsewhere = root_ + L"\\elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
  write_file(elsewhere + L"\\a-commune.md", "not yours");
  // Some systems refuse to make a directory link for an unprivileged process, so the case is
  // skipped rather than failed.
  if (!::CreateSymbolicLinkW(
          claude_.c_str(), elsewhere.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system makes no directory symbolic link here (error " << ::GetLastError()
                 << ")";
  }
  const DWORD attributes = ::GetFileAttributesW(claude_.c_str());
  // The refusal under test is for a reparse point, so a link that does not show as one is skipped
  // too.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "the link made here is no reparse point";
  }
  const Outcome run = vesk(L"live psyche-download a");
  EXPECT_EQ(run.exit_code, 1u) << run.err;
  EXPECT_NE(run.err.find(".claude is a symbolic link or junction"), std::string::npos) << run.err;
  EXPECT_TRUE(exists(elsewhere + L"\\a-commune.md"));
}

}  // namespace
