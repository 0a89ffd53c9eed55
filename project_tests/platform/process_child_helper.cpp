// A child for the process-run tests: what it was given (arguments,
// environment, working directory, standard input, handles) and how it ends
// (output, sleeping, leaving processes behind), chosen by its first argument.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

void write_to(DWORD which, const std::string& bytes) {
  const HANDLE target = ::GetStdHandle(which);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(target, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                     nullptr)) {
      std::exit(90);
    }
    done += written;
  }
}

void out(const std::string& bytes) {
  write_to(STD_OUTPUT_HANDLE, bytes);
}

// Each argument after the mode, ended by a null byte.
int echo_arguments(int argc, wchar_t** argv) {
  std::string all;
  for (int i = 2; i < argc; ++i) all += utf8(argv[i]) + '\0';
  out(all);
  return 0;
}

// "cwd=...", "stdin=<bytes until end>", "handle=open|closed" for the handle
// value given, then every environment entry, one a line.
int probe(int argc, wchar_t** argv) {
  std::wstring cwd(32768, L'\0');
  cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  std::string report = "cwd=" + utf8(cwd) + "\n";

  std::size_t input = 0;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) &&
         got > 0) {
    input += got;
  }
  report += "stdin=" + std::to_string(input) + "\n";

  if (argc > 2) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    const bool open = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    report += std::string("handle=") + (open ? "open" : "closed") + "\n";
  }

  wchar_t* const block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    report += utf8(entry) + "\n";
  }
  ::FreeEnvironmentStringsW(block);
  out(report);
  return 0;
}

// N bytes to each stream, in turns of 4 KiB, then exit code 3.
int write_both(int argc, wchar_t** argv) {
  const std::size_t total = argc > 2 ? std::wcstoull(argv[2], nullptr, 10) : 0;
  constexpr std::size_t kTurn = 4096;
  for (std::size_t start = 0; start < total; start += kTurn) {
    std::string o;
    std::string e;
    for (std::size_t i = start; i < start + kTurn && i < total; ++i) {
      o += static_cast<char>(i % 251);
      e += static_cast<char>((i * 7) % 253);
    }
    out(o);
    write_to(STD_ERROR_HANDLE, e);
  }
  return 3;
}

int sleep_after_word(int argc, wchar_t** argv) {
  out("started\n");
  ::Sleep(argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 0);
  return 0;
}

// Starts this program again as "sleep MS", its standard output and error the
// pipes (holding) or nothing (detached), writes "pid=<its pid>" and exits.
int spawn_grandchild(int argc, wchar_t** argv, bool holding) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = L"\"" + self + L"\" sleep " + (argc > 2 ? argv[2] : L"0");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (holding) {
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, holding ? TRUE : FALSE,
                        holding ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
    return 91;
  }
  out("pid=" + std::to_string(info.dwProcessId) + "\n");
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return 0;
}

// Writes its pid to the file named (whole, by a rename), then sleeps.
int pid_file_then_sleep(int argc, wchar_t** argv) {
  if (argc < 4) return 92;
  const std::wstring path = argv[2];
  const std::wstring partial = path + L".partial";
  const HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 93;
  const std::string pid = std::to_string(::GetCurrentProcessId());
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || !::MoveFileW(partial.c_str(), path.c_str())) return 94;
  ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") return echo_arguments(argc, argv);
  if (mode == L"probe") return probe(argc, argv);
  if (mode == L"write") return write_both(argc, argv);
  if (mode == L"sleep") return sleep_after_word(argc, argv);
  if (mode == L"spawn-holding") return spawn_grandchild(argc, argv, true);
  if (mode == L"pidfile") return pid_file_then_sleep(argc, argv);
  if (mode == L"spawn-detached") return spawn_grandchild(argc, argv, false);
  return 99;
}
