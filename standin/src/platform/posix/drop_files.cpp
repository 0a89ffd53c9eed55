#include "drop_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console.h"
#include "failure.h"
#include "posix/eintr.h"
#include "posix/open_beneath.h"
#include "posix/unique_fd.h"
#include "utf8/utf8.h"

namespace vesk {
namespace {

std::string shown(const std::string& name) {
  return std::string(DropDir::kPath) + "/" + name;
}

enum class Status { kAbsent, kLocked, kBeingWritten, kRefused, kReady };

struct Inspected {
  Status status = Status::kAbsent;
  posix::UniqueFd fd;
  std::string text;
  struct stat st {};
};

Inspected with_status(Status status) {
  return {status, {}, {}, {}};
}

Inspected refuse(const std::string& name, const std::string& why) {
  err("vesk: refusing drop " + shown(name) + ": " + why + "; left in place\n");
  return with_status(Status::kRefused);
}

// A read lease is broken (its holder asked to let go) once a writer opens the file.
bool writer_waiting(int fd) {
  return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
}

// Opens, leases, locks and reads one entry of the drop directory without
// following a symbolic link and without blocking on a FIFO.
Inspected inspect(int dir, const std::string& name) {
  Inspected found;
  found.fd.reset(posix::retry_eintr([&] {
    return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!found.fd) {
    if (errno == ENOENT) return found;
    if (errno == ELOOP) return refuse(name, "it is a symbolic link");
    return refuse(name, std::strerror(errno));
  }
  if (::fstat(found.fd.get(), &found.st) != 0) fail_errno("cannot examine " + shown(name));
  if (!S_ISREG(found.st.st_mode)) return refuse(name, "it is not a regular file");
  // The kernel grants a read lease only while nobody has the file open for
  // writing: a drop is taken once its writer has closed it.
  if (::fcntl(found.fd.get(), F_SETLEASE, F_RDLCK) != 0) {
    if (errno == EAGAIN) return with_status(Status::kBeingWritten);
    return refuse(name,
                  std::string("cannot tell whether a writer has it open: ") + std::strerror(errno));
  }
  if (posix::retry_eintr([&] { return ::flock(found.fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return with_status(Status::kLocked);
    fail_errno("cannot lock " + shown(name));
  }
  if (::fstat(found.fd.get(), &found.st) != 0) fail_errno("cannot examine " + shown(name));
  // Another run recorded and removed it while we waited for the name.
  if (found.st.st_nlink == 0) return with_status(Status::kAbsent);
  if (found.st.st_size > kMaxDropBytes) {
    return refuse(name, "it is " + std::to_string(found.st.st_size) + " bytes, over the limit of " +
                            std::to_string(kMaxDropBytes));
  }
  // Read one byte past the limit so that a file grown since fstat is caught
  // too. Room starts at what fstat saw plus one byte and grows only while
  // reads fill it: a drop of a few bytes must not cost a megabyte of zeros.
  const size_t most = static_cast<size_t>(kMaxDropBytes) + 1;
  found.text.resize(std::min(static_cast<size_t>(found.st.st_size) + 1, most));
  size_t got = 0;
  for (;;) {
    if (got == found.text.size()) {
      if (got == most) break;
      found.text.resize(std::min(got * 2, most));
    }
    const ssize_t n = posix::retry_eintr([&] {
      return ::pread(found.fd.get(), found.text.data() + got, found.text.size() - got,
                     static_cast<off_t>(got));
    });
    if (n < 0) fail_errno("cannot read " + shown(name));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  found.text.resize(got);
  // A writer that opened it during the read is about to change it: let it.
  if (writer_waiting(found.fd.get())) return with_status(Status::kBeingWritten);
  if (got > static_cast<size_t>(kMaxDropBytes)) {
    return refuse(name, "it is over the limit of " + std::to_string(kMaxDropBytes) + " bytes");
  }
  // Drop text goes into the spool and the context file as UTF-8 text.
  if (!utf8::is_valid(found.text)) return refuse(name, "it is not valid UTF-8 text");
  found.status = Status::kReady;
  return found;
}

bool rename_noreplace(int dir, const std::string& from, const std::string& to) {
  return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0;
}

Drop make_drop(DropKind kind, Inspected&& found, std::string name, std::string claim) {
  return Drop{kind,
              std::move(found.text),
              found.st.st_mtim,
              std::move(name),
              std::move(claim),
              std::move(found.fd)};
}

}  // namespace

std::optional<DropDir> DropDir::open(bool create) {
  if (create && ::mkdir(kPath, 0700) != 0 && errno != EEXIST) {
    fail_errno(std::string("cannot create ") + kPath);
  }
  // Only a real directory inside the working directory: a link could hand us
  // (and let us consume) drops that belong somewhere else.
  posix::UniqueFd fd(posix::open_beneath(AT_FDCWD, kPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == ENOSYS) {
    fd.reset(posix::retry_eintr(
        [] { return ::open(kPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  }
  if (!fd) {
    const int error = errno;
    if (error == ENOENT && !create) return std::nullopt;
    // O_NOFOLLOW with O_DIRECTORY may report a link as "not a directory".
    struct stat st {};
    if (error == ELOOP || (error == ENOTDIR && ::lstat(kPath, &st) == 0 && S_ISLNK(st.st_mode))) {
      throw Failure(std::string(kPath) +
                    " is a symbolic link; drops are taken only from a real directory " + kPath +
                    " inside the working directory, so nothing was taken");
    }
    fail_errno(std::string("cannot open ") + kPath, error);
  }
  return DropDir(std::move(fd));
}

std::optional<Drop> DropDir::take_once(std::string_view agent, DropKind kind, bool& retry,
                                       bool& being_written) {
  const int dir = fd_.get();
  std::string name = drop_name(agent, kind);
  std::string claim = claim_name(agent, kind);

  Inspected left = inspect(dir, claim);
  switch (left.status) {
    case Status::kReady:
      return make_drop(kind, std::move(left), std::move(name), std::move(claim));
    case Status::kLocked:
      return std::nullopt;  // another run is recording this kind
    case Status::kBeingWritten:
      being_written = true;  // a writer reopened a claim: wait for it
      return std::nullopt;
    case Status::kRefused:
      // Not something a run of ours claimed: move it to where it can be seen.
      (void)rename_noreplace(dir, claim, name);
      break;
    case Status::kAbsent:
      break;
  }

  Inspected fresh = inspect(dir, name);
  if (fresh.status == Status::kBeingWritten) being_written = true;
  if (fresh.status != Status::kReady) return std::nullopt;
  if (!rename_noreplace(dir, name, claim)) {
    if (errno == ENOENT || errno == EEXIST) return std::nullopt;  // another run came first
    fail_errno("cannot claim " + shown(name));
  }
  struct stat now {};
  if (::fstatat(dir, claim.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != fresh.st.st_dev || now.st_ino != fresh.st.st_ino) {
    // The name was given to another file between the check and the move: put
    // that one back and look again.
    (void)rename_noreplace(dir, claim, name);
    retry = true;
    return std::nullopt;
  }
  return make_drop(kind, std::move(fresh), std::move(name), std::move(claim));
}

void DropDir::consume(Drop& drop) {
  // A writer that opened the drop while it was recorded waits in open() for
  // the lease: removing the file would send what it writes nowhere.
  if (writer_waiting(drop.lock.get()) && rename_noreplace(fd_.get(), drop.claim, drop.name)) {
    drop.lock.reset();
    return;
  }
  if (::unlinkat(fd_.get(), drop.claim.c_str(), 0) != 0 && errno != ENOENT) {
    err("vesk: recorded " + shown(drop.name) + " but could not remove " + shown(drop.claim) + ": " +
        std::strerror(errno) + "\n");
  }
  drop.lock.reset();
}

void DropDir::give_back(Drop& drop) noexcept {
  // Unlock first, so that a listener woken by the move back is not turned away.
  drop.lock.reset();
  if (!rename_noreplace(fd_.get(), drop.claim, drop.name)) {
    err("vesk: kept " + shown(drop.name) + " as " + shown(drop.claim) + " (" +
        std::strerror(errno) + "); the next run takes it up first\n");
  }
}

}  // namespace vesk
