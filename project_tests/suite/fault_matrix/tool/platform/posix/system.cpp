/*
 * Carries out the system side of the faulty tool on POSIX: listing its own descriptors from
 * /proc/self/fd, writing whole buffers to the standard streams, sleeping through interruptions,
 * and forking the processes a careless tool leaves behind. Failures become runtime_error
 * exceptions carrying strerror(errno), which main turns into exit code 70. Each leave_* function
 * forks, and the child never returns into the caller's code: it ends with _exit or replaces itself
 * by exec.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <dirent.h>

#include "posix/eintr.h"
#include "posix/io.h"

namespace faulty::platform {

namespace fs = std::filesystem;

namespace {

// errno is read when the message is built, so this must be called before anything else can change
// it.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view bytes) {
  if (const int error = posix::write_all(fd, bytes)) {
    // posix::write_all reports failure as a nonzero error number; it is put into errno so that
    // die's message names it.
    errno = error;
    die("write");
  }
}

}  // namespace

// Forked children here run their own body directly, so no restarted process has to be recognised.
void run_left_behind_process_if_one() {}

std::vector<int> own_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  // Without /proc the list is empty rather than an error.
  if (dir == nullptr) return fds;
  const int listing = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    // The listing's own descriptor was opened by this call, so it is left out of what the process
    // already held.
    if (fd != listing) fds.push_back(fd);
  }
  ::closedir(dir);
  // readdir's order is unspecified; sorting gives a stable report such as "0,1,2".
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::int64_t process_id() {
  return ::getpid();
}

std::int64_t parent_process_id() {
  return ::getppid();
}

void write_standard_output(std::string_view bytes) {
  write_all(STDOUT_FILENO, bytes);
}

void write_standard_error(std::string_view bytes) {
  write_all(STDERR_FILENO, bytes);
}

void sleep_for(std::chrono::milliseconds span) {
  // For example, 1500 ms gives 1 s and 500 * 1000000 = 500000000 ns.
  timespec left{static_cast<time_t>(span.count() / 1000),
                static_cast<long>(span.count() % 1000) * 1000000L};
  // nanosleep leaves the time still to sleep in left, so a retry resumes.
  posix::retry_eintr([&] { return ::nanosleep(&left, &left); });
}

std::int64_t leave_grandchild(bool own_session) {
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // setsid takes the child out of the tool's process group and session.
    if (own_session) ::setsid();
    // The child still holds the inherited output pipes, so a reader waiting for end of file waits
    // up to a minute.
    sleep_for(std::chrono::seconds(60));
    ::_exit(0);
  }
  return pid;
}

std::int64_t leave_daemon_writing_home(std::chrono::milliseconds delay) {
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup2's copies do not keep O_CLOEXEC, so 0 to 2 stay open on /dev/null and no pipe of the
    // tool's is held.
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    sleep_for(delay);
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
      std::error_code ignored;
      // Errors are ignored: the directory's appearance is the only trace.
      fs::create_directories(fs::path(home) / "written-by-a-daemon", ignored);
    }
    ::_exit(0);
  }
  return pid;
}

// Recorded once it has exec'd, so that nothing of the tool's is left in it.
std::int64_t leave_daemon_without_environment(const std::string& script) {
  int exec_done[2];
  // O_CLOEXEC makes the exec close the child's write end, which is what the parent waits for.
  if (::pipe2(exec_done, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(exec_done[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    const char* const envp[] = {nullptr};
    ::execve("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  // Blocks until the exec has happened or the child has died.
  char byte = 0;
  // End of file once the exec closed the write end (or the child died).
  posix::retry_eintr([&] { return ::read(exec_done[0], &byte, 1); });
  ::close(exec_done[0]);
  return pid;
}

void make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) die("mkfifo " + path.string());
}

int uncatchable_signal() {
  return SIGKILL;
}

void end_by_signal(int signal) {
  // Restores the default action so that the raise ends the process instead of running a handler.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace faulty::platform
