// Output files written through (standard output, pipes, devices) or replaced whole (regular
// files), with a temporary file that an interrupt removes.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "include/vondrel/vondrel.h"

namespace vondrel::io {

namespace {

// An output stream over a file descriptor: write(2) in blocks, retried on EINTR and short
// writes; a failed write sets badbit.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~DescriptorBuffer() override { sync(); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const char* from = pbase();
    while (from < pptr()) {
      const ssize_t n = ::write(fd_, from, static_cast<size_t>(pptr() - from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        setp(buffer_, buffer_ + sizeof buffer_);
        return -1;
      }
      from += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

[[noreturn]] void refuseWrite(const std::string& path, const std::string& why) {
  throw Error("vondrel:file:write", path + ": cannot write (" + why + ")");
}

// Writes `content` to the descriptor; refuses on a failed write.
void writeThrough(int fd, const std::string& path, const std::function<void(std::ostream&)>& content) {
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  content(out);
  out.flush();
  if (!out || buffer.error() != 0) refuseWrite(path, std::strerror(buffer.error() != 0 ? buffer.error() : EIO));
}

// Opens `path` with `flags`, writes `content` through and closes it; refuses on any failure.
void writeOpened(const std::string& file, int flags, const std::string& path,
                 const std::function<void(std::ostream&)>& content) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
  if (fd < 0) refuseWrite(path, std::strerror(errno));
  try {
    writeThrough(fd, path, content);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) refuseWrite(path, std::strerror(errno));
}

// The temporary file being written, removed by the signal handlers when the program is
// interrupted: its name in static storage, so that the handler only calls unlink.
char pendingTemporary[PATH_MAX + 1];
volatile std::sig_atomic_t temporaryPending = 0;

extern "C" void removeTemporaryAndRaise(int signal) {
  if (temporaryPending) ::unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Installs the handlers of SIGINT, SIGTERM and SIGHUP for its lifetime (those the program
// ignores stay ignored) and clears the pending temporary file when it ends.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(const std::string& temporary) {
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    temporaryPending = 1;
    for (size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = removeTemporaryAndRaise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~TemporaryGuard() {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    temporaryPending = 0;
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// The file a path finally names: symbolic links followed (also a dangling one, to the file it
// would create). Relative link targets are taken from the link's folder.
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (n < 0) return current;
    std::string next(target.data(), static_cast<size_t>(n));
    if (!next.starts_with('/')) {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  refuseWrite(path, "too many levels of symbolic links");
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Refuses an existing target that is one of the files being read.
void refuseReadFiles(const std::string& path, const struct stat& target, const std::vector<std::string>& readFiles) {
  for (const std::string& input : readFiles) {
    struct stat st {};
    const bool found = input == "-" ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(input.c_str(), &st) == 0;
    if (found && S_ISREG(st.st_mode) && sameFile(st, target))
      throw Error("vondrel:usage:outputIsInput", "-o " + path + ": that is " +
                                                     (input == "-" ? std::string("standard input") : input) +
                                                     ", which is being read; write the results elsewhere");
  }
}

// Gives the temporary file the mode, owner and group of the file it replaces (`target`, when it
// exists) or the mode the umask leaves of rw-rw-rw-. False when this user may not give the file
// away, so that replacing the file would change its owner.
bool takeOverAttributes(int fd, bool exists, const struct stat& target, const std::string& path) {
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) refuseWrite(path, std::strerror(errno));
    return true;
  }
  if (::fchmod(fd, target.st_mode & 07777) != 0) refuseWrite(path, std::strerror(errno));
  return (target.st_uid == ::geteuid() && target.st_gid == ::getegid()) ||
         ::fchown(fd, target.st_uid, target.st_gid) == 0;
}

// A regular file, or none yet: written to a temporary file beside the final one (the target of
// a link), which replaces it only once everything was written.
void replaceFile(const std::string& path, bool exists, const struct stat& target,
                 const std::function<void(std::ostream&)>& content) {
  const std::string final = followLinks(path);
  const size_t slash = final.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : final.substr(0, slash == 0 ? 1 : slash);
  std::string temporary = folder + "/.vondrel-XXXXXX";
  if (temporary.size() > PATH_MAX) refuseWrite(path, "the name is too long");
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  TemporaryGuard guard(temporary);  // the handlers are in place before the file exists
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) refuseWrite(path, std::strerror(errno));
  temporary = name.data();
  std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
  try {
    if (!takeOverAttributes(fd, exists, target, path)) {
      // Written in place instead (a failure can then leave it partly written).
      ::close(fd);
      fd = -1;
      ::unlink(temporary.c_str());
      writeOpened(final, O_WRONLY | O_TRUNC, path, content);
      return;
    }
    writeThrough(fd, path, content);
    if (::fsync(fd) != 0) refuseWrite(path, std::strerror(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) refuseWrite(path, std::strerror(errno));
    if (std::rename(temporary.c_str(), final.c_str()) != 0) refuseWrite(path, std::strerror(errno));
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content) {
  if (path == "-") return writeThrough(STDOUT_FILENO, "standard output", content);
  if (path.empty()) throw Error("vondrel:usage:badValue", "-o: an empty file name");
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (exists) {
    if (S_ISDIR(target.st_mode)) refuseWrite(path, "it is a directory");
    refuseReadFiles(path, target, readFiles);
    // The program's own standard output (-o /dev/stdout, or the file it is redirected to).
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, target)) return writeThrough(STDOUT_FILENO, path, content);
    // A pipe, a device: written through, as it cannot be replaced.
    if (!S_ISREG(target.st_mode)) return writeOpened(path, O_WRONLY, path, content);
  }
  replaceFile(path, exists, target, content);
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content) {
  writeOutputFile(path, {}, content);
}

}  // namespace vondrel::io
