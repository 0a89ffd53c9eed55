/*
 * Creates a pseudo-terminal pair for a child's stdout and collects what the child writes. The
 * constructor opens the controller, unlocks it, opens the terminal side by name and sets it raw;
 * each failing step throws std::system_error carrying errno. read_until_closed belongs after the
 * child has opened path(): it drops this process's terminal side, then reads the controller until
 * end of file or EIO.
 */
#include "harness/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "posix/eintr.h"

namespace fault_harness {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// O_NOCTTY keeps the terminal from becoming this process's controlling terminal; O_CLOEXEC keeps
// the descriptor out of started children.
PseudoTerminal::PseudoTerminal() : controller_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (!controller_) fail("posix_openpt");
  if (::grantpt(controller_.get()) != 0 || ::unlockpt(controller_.get()) != 0) fail("unlockpt");
  std::array<char, 128> name{};
  // ptsname_r fails instead of truncating when the name does not fit the 128 bytes.
  if (::ptsname_r(controller_.get(), name.data(), name.size()) != 0) fail("ptsname_r");
  path_ = name.data();
  terminal_.reset(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal_) fail("open the terminal side");
  termios mode{};
  if (::tcgetattr(terminal_.get(), &mode) != 0) fail("tcgetattr");
  ::cfmakeraw(&mode);
  if (::tcsetattr(terminal_.get(), TCSANOW, &mode) != 0) fail("tcsetattr");
}

std::string PseudoTerminal::read_until_closed(std::chrono::milliseconds limit) {
  // Without this, this process would still hold the terminal side, and the read would never see it
  // closed.
  terminal_.reset();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string written;
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("the terminal was still open after " +
                               std::to_string(limit.count()) + " ms; written so far:\n" + written);
    }
    pollfd ready{controller_.get(), POLLIN, 0};
    if (posix::retry_eintr([&] { return ::poll(&ready, 1, static_cast<int>(left.count())); }) < 0) {
      fail("poll");
    }
    // No event within the wait: the loop goes back to the deadline check, which throws.
    if (ready.revents == 0) continue;
    const ssize_t got =
        posix::retry_eintr([&] { return ::read(controller_.get(), chunk.data(), chunk.size()); });
    // Linux says EIO once the last holder of the terminal side has closed it.
    if (got == 0 || (got < 0 && errno == EIO)) return written;
    if (got < 0) fail("read");
    written.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace fault_harness
