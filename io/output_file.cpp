// Output files written through (standard output, pipes, devices) or replaced whole (regular
// files), with temporary files that an interrupt removes.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Opens `file` with `flags`, writes `content` through and closes it; refuses on any failure.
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

// The temporary files being written, removed by the signal handlers when the program is
// interrupted: names in memory made before the handlers are installed, so that a handler only
// reads them and calls unlink.
std::atomic<char* const*> pendingNames{nullptr};
std::atomic<size_t> pendingCount{0};

extern "C" void removeTemporariesAndRaise(int signal) {
  char* const* names = pendingNames.load();
  const size_t count = pendingCount.load();
  for (size_t k = 0; names != nullptr && k < count; ++k) ::unlink(names[k]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Names the temporary files `templates` (each ending in XXXXXX, which mkostemp fills in place)
// to the handlers of SIGINT, SIGTERM and SIGHUP, installed for its lifetime (those the program
// ignores stay ignored); they are forgotten when it ends.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(std::vector<std::unique_ptr<char[]>>& templates) {
    for (const std::unique_ptr<char[]>& name : templates) names_.push_back(name.get());
    pendingNames.store(names_.data());
    pendingCount.store(names_.size());
    for (size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = removeTemporariesAndRaise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~TemporaryGuard() {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    pendingCount.store(0);
    pendingNames.store(nullptr);
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
  std::vector<char*> names_;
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

// How one output is written.
enum class Way { standardOutput, through, replace };

// One output as planned before anything is written.
struct Plan {
  const OutputFile* output = nullptr;
  std::string shown;  // its name in messages
  Way way = Way::replace;
  bool exists = false;
  struct stat target {};
  std::string final;   // the file a regular output replaces, links followed
  std::string folder;  // that file's folder
  int fd = -1;         // its temporary file while it is being written
  bool inPlace = false;  // written in place: its owner could not be kept otherwise
};

// The folder of a path, "." for a bare name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Refuses an existing target that is one of the files being read.
void refuseReadFiles(const Plan& plan, const std::vector<std::string>& readFiles) {
  for (const std::string& input : readFiles) {
    struct stat st {};
    const bool found = input == "-" ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(input.c_str(), &st) == 0;
    if (found && S_ISREG(st.st_mode) && sameFile(st, plan.target))
      throw Error("vondrel:usage:outputIsInput", plan.shown + ": that is " +
                                                     (input == "-" ? std::string("standard input") : input) +
                                                     ", which is being read; write the results elsewhere");
  }
}

// How `output` is written, refusing an empty name, a directory and a file being read.
Plan planOutput(const OutputFile& output, const std::vector<std::string>& readFiles) {
  Plan plan;
  plan.output = &output;
  plan.shown = output.shownAs.empty() ? output.path : output.shownAs;
  if (output.path == "-") {
    plan.way = Way::standardOutput;
    return plan;
  }
  if (output.path.empty()) throw Error("vondrel:usage:badValue", plan.shown + ": an empty file name");
  plan.exists = ::stat(output.path.c_str(), &plan.target) == 0;
  if (plan.exists) {
    if (S_ISDIR(plan.target.st_mode)) refuseWrite(output.path, "it is a directory");
    refuseReadFiles(plan, readFiles);
    // The program's own standard output (-o /dev/stdout, or the file it is redirected to).
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, plan.target)) plan.way = Way::standardOutput;
    // A pipe, a device: written through, as it cannot be replaced.
    else if (!S_ISREG(plan.target.st_mode)) plan.way = Way::through;
  }
  if (plan.way == Way::replace) {
    plan.final = followLinks(output.path);
    plan.folder = folderOf(plan.final);
  }
  return plan;
}

// The name a file not yet made would have: its folder's real path and its own name, so that two
// names of it compare equal.
std::string newFileIdentity(const Plan& plan) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(plan.folder.c_str(), nullptr), &std::free);
  const size_t slash = plan.final.rfind('/');
  const std::string name = slash == std::string::npos ? plan.final : plan.final.substr(slash + 1);
  return (real ? std::string(real.get()) : plan.folder) + "/" + name;
}

// Refuses two outputs that are one file.
void refuseSameOutputs(const std::vector<Plan>& plans) {
  for (size_t i = 0; i < plans.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const Plan &a = plans[i], &b = plans[j];
      if (a.way == Way::standardOutput || b.way == Way::standardOutput || a.exists != b.exists) continue;
      if (a.exists ? sameFile(a.target, b.target) : newFileIdentity(a) == newFileIdentity(b))
        throw Error("vondrel:usage:outputIsInput",
                    a.shown + ": that is " + b.shown + ", which is written too; give each output a file of its own");
    }
  }
}

std::vector<Plan> planOutputs(const std::vector<OutputFile>& outputs, const std::vector<std::string>& readFiles) {
  std::vector<Plan> plans;
  for (const OutputFile& output : outputs) plans.push_back(planOutput(output, readFiles));
  refuseSameOutputs(plans);
  return plans;
}

// Gives the temporary file the mode, owner and group of the file it replaces (when it exists) or
// the mode the umask leaves of rw-rw-rw-. False when this user may not give the file away, so
// that replacing the file would change its owner.
bool takeOverAttributes(const Plan& plan) {
  if (!plan.exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(plan.fd, 0666 & ~mask) != 0) refuseWrite(plan.output->path, std::strerror(errno));
    return true;
  }
  if (::fchmod(plan.fd, plan.target.st_mode & 07777) != 0) refuseWrite(plan.output->path, std::strerror(errno));
  return (plan.target.st_uid == ::geteuid() && plan.target.st_gid == ::getegid()) ||
         ::fchown(plan.fd, plan.target.st_uid, plan.target.st_gid) == 0;
}

// The temporary file's name template beside the file it replaces.
std::unique_ptr<char[]> temporaryTemplate(const Plan& plan) {
  const std::string name = plan.folder + "/.vondrel-XXXXXX";
  if (name.size() > PATH_MAX) refuseWrite(plan.output->path, "the name is too long");
  auto buffer = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(buffer.get(), name.c_str(), name.size() + 1);
  return buffer;
}

// Makes the temporary file of a regular output and writes it whole; an output whose owner
// could not be kept is marked to be written in place instead.
void writeTemporary(Plan& plan, char* name) {
  plan.fd = ::mkostemp(name, O_CLOEXEC);
  if (plan.fd < 0) refuseWrite(plan.output->path, std::strerror(errno));
  if (!takeOverAttributes(plan)) {
    ::close(plan.fd);
    plan.fd = -1;
    ::unlink(name);
    plan.inPlace = true;
    return;
  }
  writeThrough(plan.fd, plan.output->path, plan.output->content);
  if (::fsync(plan.fd) != 0) refuseWrite(plan.output->path, std::strerror(errno));
  const int closed = ::close(plan.fd);
  plan.fd = -1;
  if (closed != 0) refuseWrite(plan.output->path, std::strerror(errno));
}

// The outputs that are not replaced by a temporary file: standard output, pipes and devices, and
// files written in place.
void writeDirectly(const Plan& plan) {
  const OutputFile& output = *plan.output;
  if (plan.way == Way::standardOutput)
    writeThrough(STDOUT_FILENO, output.path == "-" ? "standard output" : output.path, output.content);
  else if (plan.way == Way::through) writeOpened(output.path, O_WRONLY, output.path, output.content);
  // Written in place (a failure can then leave it partly written).
  else if (plan.inPlace) writeOpened(plan.final, O_WRONLY | O_TRUNC, output.path, output.content);
}

}  // namespace

void checkOutputFiles(const std::vector<OutputFile>& outputs, const std::vector<std::string>& readFiles) {
  (void)planOutputs(outputs, readFiles);
}

void writeOutputFiles(const std::vector<OutputFile>& outputs, const std::vector<std::string>& readFiles) {
  std::vector<Plan> plans = planOutputs(outputs, readFiles);
  std::vector<Plan*> replaced;
  std::vector<std::unique_ptr<char[]>> names;
  for (Plan& plan : plans) {
    if (plan.way != Way::replace) continue;
    replaced.push_back(&plan);
    names.push_back(temporaryTemplate(plan));
  }
  const TemporaryGuard guard(names);  // the handlers are in place before the files exist
  size_t made = 0;
  try {
    for (; made < replaced.size(); ++made) writeTemporary(*replaced[made], names[made].get());
    for (const Plan& plan : plans) writeDirectly(plan);
    for (size_t k = 0; k < replaced.size(); ++k) {
      if (replaced[k]->inPlace) continue;
      if (std::rename(names[k].get(), replaced[k]->final.c_str()) != 0)
        refuseWrite(replaced[k]->output->path, std::strerror(errno));
    }
  } catch (...) {
    for (size_t k = 0; k < replaced.size(); ++k) {
      if (replaced[k]->fd >= 0) ::close(replaced[k]->fd);
      if (k <= made && !replaced[k]->inPlace) ::unlink(names[k].get());
    }
    throw;
  }
}

void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content) {
  writeOutputFiles({{path, content, "-o " + path}}, readFiles);
}

}  // namespace vondrel::io
