/*
 * Places one drop file at its path by one of five routes: written in place, renamed or hard-linked
 * from a scratch file, linked from an unnamed O_TMPFILE, or copied from a finished scratch file.
 * place_drop writes the whole text up front, or only its first half when write.pause is non-zero,
 * and then sleeps with the file visible before writing the rest. A taken name gives false; any
 * other failing step throws through fail.
 */
#include "drop_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace standin_test {
namespace {

// err lets a caller pass an errno it saved before later calls such as unlink.
[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

// O_EXCL fails with EEXIST when anything is at the path, which place_drop turns into false.
posix::UniqueFd open_new(const std::string& path) {
  return posix::UniqueFd(posix::retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
}

void write_text(int fd, std::string_view text, const std::string& path) {
  if (const int error = posix::write_all(fd, text); error != 0) fail("cannot write " + path, error);
}

std::string parent_of(const std::string& path) {
  return path.substr(0, path.find_last_of('/'));
}

// Copies the source's bytes [from, to) into fd at the same offsets.
void copy_range(int source, int fd, size_t from, size_t to, const std::string& path) {
  // copy_file_range advances both offsets, so each pass resumes after a short copy: from 5 to 10
  // with 3 copied leaves in at 8 and asks for 2 more.
  loff_t in = static_cast<loff_t>(from);
  loff_t out = static_cast<loff_t>(from);
  while (static_cast<size_t>(in) < to) {
    const ssize_t n = posix::retry_eintr(
        [&] { return ::copy_file_range(source, &in, fd, &out, to - static_cast<size_t>(in), 0); });
    // A zero return before to means the source ended early and sets no errno, so EIO is reported.
    if (n <= 0) fail("cannot copy into " + path, n == 0 ? EIO : errno);
  }
}

}  // namespace

std::string_view placement_name(Placement how) {
  switch (how) {
    case Placement::kWrittenInPlace:
      return "written-in-place";
    case Placement::kRenamed:
      return "renamed";
    case Placement::kHardLinked:
      return "hard-linked";
    case Placement::kTmpfileLinked:
      return "tmpfile-linked";
    case Placement::kCopied:
      return "copied";
  }
  return "?";
}

bool place_drop(const DropWrite& write) {
  const std::string& path = write.path;
  // A 7-byte text splits into halves of 3 and 4 bytes.
  const std::string_view first = std::string_view(write.text).substr(0, write.text.size() / 2);
  const std::string_view rest = std::string_view(write.text).substr(first.size());
  // Everything before the drop shows at its name is written up front, unless
  // the writer is slow: then only the first half is.
  const bool slow = write.pause.count() > 0;
  const std::string_view before = slow ? first : std::string_view(write.text);
  const std::string_view after = slow ? rest : std::string_view();
  posix::UniqueFd fd;
  bool scratch_made = false;

  switch (write.how) {
    case Placement::kWrittenInPlace:
      fd = open_new(path);
      if (!fd) {
        if (errno == EEXIST) return false;
        fail("cannot create " + path);
      }
      write_text(fd.get(), before, path);
      break;
    case Placement::kRenamed:
    case Placement::kHardLinked: {
      fd = open_new(write.scratch);
      if (!fd) fail("cannot create " + write.scratch);
      scratch_made = true;
      write_text(fd.get(), before, write.scratch);
      // Both calls refuse an existing target with EEXIST instead of replacing it.
      const int placed = write.how == Placement::kRenamed
                             ? ::renameat2(AT_FDCWD, write.scratch.c_str(), AT_FDCWD, path.c_str(),
                                           RENAME_NOREPLACE)
                             : ::link(write.scratch.c_str(), path.c_str());
      if (placed != 0) {
        const int error = errno;
        ::unlink(write.scratch.c_str());
        if (error == EEXIST) return false;
        fail("cannot place " + path, error);
      }
      // A rename uses up the scratch name; a hard link leaves it to be unlinked at the end.
      if (write.how == Placement::kRenamed) scratch_made = false;
      break;
    }
    case Placement::kTmpfileLinked: {
      fd.reset(posix::retry_eintr(
          [&] { return ::open(parent_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); }));
      if (!fd) fail("cannot make a temporary file beside " + path);
      write_text(fd.get(), before, path);
      const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
      // Linking the /proc/self/fd entry gives the unnamed file its name, so it shows only after
      // before is written.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) return false;
        fail("cannot link " + path);
      }
      break;
    }
    case Placement::kCopied: {
      // The source is a finished file elsewhere; the copy is a new file at the name.
      {
        posix::UniqueFd source = open_new(write.scratch);
        if (!source) fail("cannot create " + write.scratch);
        // The source is finished and closed within this block before it is reopened read-only.
        write_text(source.get(), write.text, write.scratch);
      }
      scratch_made = true;
      const posix::UniqueFd source(
          posix::retry_eintr([&] { return ::open(write.scratch.c_str(), O_RDONLY | O_CLOEXEC); }));
      if (!source) fail("cannot open " + write.scratch);
      fd = open_new(path);
      if (!fd) {
        const int error = errno;
        ::unlink(write.scratch.c_str());
        if (error == EEXIST) return false;
        fail("cannot create " + path, error);
      }
      copy_range(source.get(), fd.get(), 0, before.size(), path);
      if (slow) std::this_thread::sleep_for(write.pause);
      copy_range(source.get(), fd.get(), before.size(), write.text.size(), path);
      ::unlink(write.scratch.c_str());
      if (::close(fd.release()) != 0) fail("cannot close " + path);
      return true;
    }
  }
  // On the first four routes a slow drop waits here at its name, half written and open; otherwise
  // after is empty.
  if (slow) std::this_thread::sleep_for(write.pause);
  write_text(fd.get(), after, path);
  if (::close(fd.release()) != 0) fail("cannot close " + path);
  if (scratch_made) ::unlink(write.scratch.c_str());
  return true;
}

}  // namespace standin_test
