// The executable's way to its file: the checks on the output, the temporary
// file beside it, and the rename that puts it in place.
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "dayleaf/pack.h"
#include "dayleaf/posix_file.h"
#include "failure.h"

namespace dayleaf::pack {

namespace fs = std::filesystem;

namespace {

// The file path leads to through its symbolic links; path itself when it is
// no link. It need not exist.
fs::path FollowLinks(fs::path path) {
  for (int links = 0;; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path to;
    if (links == 40)
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    else
      to = fs::read_symlink(path, ec);
    if (ec) throw Refusal(path, "cannot follow its symbolic link: " + ec.message());
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
}

// ---- Signals ------------------------------------------------------------------
// Every signal whose default action ends the process removes the temporary
// file, while there is one, and then ends the process as it would have
// without the packer's handler. What the handler reads is set while the
// signals are blocked.

constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};

// ".dayleaf-" and six letters or digits: short, so that any name the file
// system takes for the output leaves room for it.
constexpr char kTemporaryPrefix[] = ".dayleaf-";
constexpr std::size_t kTemporaryNameLength = sizeof kTemporaryPrefix - 1 + 6;

int g_directory = -1;
char g_temporary[kTemporaryNameLength + 1];
volatile sig_atomic_t g_temporary_exists = 0;

bool g_installed[NSIG];
struct sigaction g_previous[NSIG];

void OnEndingSignal(int sig, siginfo_t* info, void*) {
  // A write past the file size limit has the kernel send SIGXFSZ as if the
  // packer had sent it itself; that write then fails, and says so.
  if (sig == SIGXFSZ && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  if (g_temporary_exists) ::unlinkat(g_directory, g_temporary, 0);
  g_temporary_exists = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(sig, &fallback, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

// Handles the ending signals that have their default action now; one that
// is ignored (as under nohup) or handled already (as by a sanitizer) keeps
// what it has.
void InstallHandlers() {
  const sigset_t all = EndingSignals();
  struct sigaction sa {};
  sa.sa_sigaction = OnEndingSignal;
  sa.sa_mask = all;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&all, s) != 1 || ::sigaction(s, nullptr, &g_previous[s]) != 0) continue;
    const bool default_action =
        !(g_previous[s].sa_flags & SA_SIGINFO) && g_previous[s].sa_handler == SIG_DFL;
    g_installed[s] = default_action && ::sigaction(s, &sa, nullptr) == 0;
  }
}

void RestoreHandlers() {
  for (int s = 1; s < NSIG; ++s)
    if (std::exchange(g_installed[s], false)) ::sigaction(s, &g_previous[s], nullptr);
}

// Blocks the ending signals while it lives.
class BlockedSignals {
 public:
  BlockedSignals() {
    const sigset_t all = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  // Whether one of the signals the packer handles waits, and will be
  // delivered once the block ends: one that the caller itself holds blocked
  // stays pending after the packer as it was before, and changes nothing.
  bool Pending() const {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int s = 1; s < NSIG; ++s)
      if (g_installed[s] && sigismember(&pending, s) == 1 && sigismember(&old_, s) != 1) return true;
    return false;
  }

 private:
  sigset_t old_;
};

// A fresh name for the temporary file.
std::string TemporaryName() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (unsigned i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name = kTemporaryPrefix;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

bool g_output_open = false;

// Refuses path as OutputFile does, and gives the file it then goes to: path,
// or the file its symbolic links lead to.
fs::path CheckOutput(const fs::path& path, const fs::path& input) {
  // What path is, the system's own link following decides; where the new
  // file goes, the links' targets.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FollowLinks(path);
    throw Failure(path, "cannot write");
  }
  struct stat in;
  if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
    throw Refusal(path, "is the text file being packed; it is left as it is (give another output with -o)");
  if (!S_ISREG(st.st_mode))
    throw Refusal(path,
                  std::string("is ") + FileKind(st.st_mode) + ", not a regular file; it is left as it is");
  // Replaced only when it could be written in place. The owner's write bit
  // decides for everyone, since root passes every access test; the access
  // test adds whether this user may write it at all.
  if (!(st.st_mode & S_IWUSR) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    throw Refusal(path, "is read-only; it is left as it is");
  return FollowLinks(path);
}

}  // namespace

OutputFile::OutputFile(const fs::path& path, const fs::path& input) : path_(path) {
  if (std::exchange(g_output_open, true)) throw std::logic_error("one OutputFile at a time");
  try {
    Open(input);
  } catch (...) {
    Discard();
    throw;
  }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Open(const fs::path& input) {
  const fs::path target = CheckOutput(path_, input);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  name_ = target.filename().string();
  directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) throw Failure(path_, "cannot create a file in its directory");
  struct stat old {};
  replaces_ = ::fstatat(directory_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  old_mode_ = old.st_mode & 07777;

  InstallHandlers();
  {
    BlockedSignals blocked;
    // A new file takes 0666 less the umask; one that replaces another stays
    // the owner's alone until it has the old one's mode.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      const std::string name = TemporaryName();
      fd_ = ::openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     replaces_ ? 0600 : 0666);
      if (fd_ >= 0) {
        std::memcpy(g_temporary, name.c_str(), name.size() + 1);
        g_directory = directory_;
        g_temporary_exists = 1;
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (fd_ < 0) throw Failure(path_, "cannot create a file in its directory");

  // The owner and group now, before anything is read: a file that the new
  // one could not take the place of as it is stays as it is. (A change of
  // owner clears the set-ID bits, which the mode brings back at the end.)
  struct stat now;
  if (replaces_ && ::fstat(fd_, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd_, old.st_uid, old.st_gid) != 0)
    throw Refusal(path_, std::string("belongs to another user or group, and a new file in its place could not "
                                     "be given that owner and group (") +
                             std::strerror(errno) + "); it is left as it is");
}

void OutputFile::Commit(const Bytes& bytes) {
  if (fd_ < 0) throw std::logic_error("OutputFile committed twice");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(path_, "cannot write");
    done += static_cast<std::size_t>(n);
  }
  if ((replaces_ && ::fchmod(fd_, old_mode_) != 0) || ::fsync(fd_) != 0) throw Failure(path_, "cannot write");
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw Failure(path_, "cannot write");
  {
    // A signal that came before the rename ends the packer with the old
    // file as it was: its handler runs as soon as the block ends.
    BlockedSignals blocked;
    if (!blocked.Pending()) {
      if (::renameat(directory_, g_temporary, directory_, name_.c_str()) != 0)
        throw Failure(path_, "cannot write");
      g_temporary_exists = 0;
      return;
    }
  }
  throw Refusal(path_, "is left as it was: a signal came before the new file could take its place");
}

void OutputFile::Discard() {
  {
    BlockedSignals blocked;
    if (g_temporary_exists) ::unlinkat(directory_, g_temporary, 0);
    g_temporary_exists = 0;
    g_directory = -1;
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (directory_ >= 0) ::close(std::exchange(directory_, -1));
  RestoreHandlers();
  g_output_open = false;
}

}  // namespace dayleaf::pack
