// The packer's output: names as long as the file system takes, the refusals
// that come before the input is opened, the umask, and the signals that end
// the packer while its temporary file is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "packer_cli.h"
#include "process.h"
#include "sanitizer.h"

namespace {

using namespace packer_cli;
using namespace std::chrono_literals;

// The packer as the user nobody when the tests run as root, whom the
// permission tests never stop.
std::string Unprivileged() { return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""; }

// Whether pred came true within 10 seconds.
template <typename Pred>
bool Within10s(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// Directories one inside the other below dir, each name 250 bytes, made
// through descriptors since their whole path is longer than a call takes;
// removed again with what they hold.
class DeepDirectories {
 public:
  DeepDirectories(const fs::path& dir, int depth) {
    fds_.push_back(::open(dir.c_str(), O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth; ++i) {
      const std::string name(250, static_cast<char>('a' + i));
      ::mkdirat(fds_.back(), name.c_str(), 0755);
      fds_.push_back(::openat(fds_.back(), name.c_str(), O_DIRECTORY | O_CLOEXEC));
      names_.push_back(name);
      relative_ += name + "/";
    }
  }
  ~DeepDirectories() {
    for (std::size_t i = fds_.size(); i-- > 0;) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(Deepest(i), ec))
        ::unlinkat(fds_[i], e.path().filename().c_str(), 0);
      if (i) ::unlinkat(fds_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR);
      ::close(fds_[i]);
    }
  }
  // The path from dir to the deepest directory, ending in '/'.
  const std::string& relative() const { return relative_; }
  // The deepest directory (or the one at level i) by a short path.
  fs::path Deepest(std::size_t i) const { return "/proc/self/fd/" + std::to_string(fds_[i]); }
  fs::path Deepest() const { return Deepest(fds_.size() - 1); }

 private:
  std::vector<int> fds_;
  std::vector<std::string> names_;
  std::string relative_;
};

TEST(PackOutput, AnyNameTheFileSystemTakesIsWritten) {
  const pack::Bytes expect = pack::BuildExecutable({{"x"}, "IN.TXT", {}});
  struct Case {
    const char* what;
    int depth;                // directories of 250 bytes on the way
    std::size_t path_length;  // of the output as given
  } cases[] = {
      // A temporary name made by adding to the output's would be too long
      // from 248 bytes on, and a path from 4,088.
      {"a name of 248 bytes", 0, 248},
      {"a name of 255 bytes, the longest a name may be", 0, 255},
      {"a path of 4,088 bytes", 16, 4088},
      {"a path of 4,095 bytes, the longest a path may be", 16, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteText(dir.path() / "in.txt", "x\n");
    DeepDirectories deep(dir.path(), c.depth);
    const std::string name = std::string(c.path_length - deep.relative().size() - 4, 'N') + ".EXE";
    ASSERT_LE(name.size(), 255u);
    const std::string output = deep.relative() + name;
    ASSERT_EQ(output.size(), c.path_length);
    const auto before = Snapshot(deep.Deepest());
    CliResult r = RunPacker("in.txt -o " + output, "cd " + dir.path().string() + " && umask 022 && ");
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
    EXPECT_EQ(r.output.rfind(output + ": 1 lines", 0), 0u) << "the summary names it";
    EXPECT_TRUE(WritesOnly(before, Snapshot(deep.Deepest()), name, expect, 0644));
  }
}

// The input is a FIFO that nobody writes to: a packer that opened it would
// wait there for ever (the timeout ends such a run with 124).
TEST(PackOutput, EveryOutputRefusalComesBeforeTheInputIsOpened) {
  enum Setup { kNothing, kLockedDirectory, kOtherOwner, kReadOnly, kNoInodes };
  struct Case {
    const char* what;
    Setup setup;
    std::string output;
    std::string message;
    bool unprivileged;  // run as a user whom permissions stop
  } cases[] = {
      {"a directory that is not there", kNothing, "missing/OUT.EXE",
       "missing/OUT.EXE: cannot create a file in its directory: No such file or directory", false},
      {"a name longer than the file system takes", kNothing, std::string(252, 'N') + ".EXE",
       std::string(252, 'N') + ".EXE: cannot write: File name too long", false},
      {"a directory this user may not write", kLockedDirectory, "locked/OUT.EXE",
       "locked/OUT.EXE: cannot create a file in its directory: Permission denied", true},
      {"another user's file that this user may write", kOtherOwner, "OUT.EXE",
       "OUT.EXE: belongs to another user or group, and a new file in its place could not be given that owner "
       "and group (Operation not permitted); it is left as it is",
       true},
      {"a read-only file", kReadOnly, "OUT.EXE", "OUT.EXE: is read-only; it is left as it is", false},
      {"a file system without a free inode", kNoInodes, "full/OUT.EXE",
       "full/OUT.EXE: cannot create a file in its directory: No space left on device", false},
  };
  // A file system with no inode left: a tmpfs of one inode, its root's,
  // mounted on full/ for the packer alone.
  const std::string full =
      "unshare -m sh -c 'mount -t tmpfs -o size=64k,nr_inodes=1 tmpfs full && exec \"$0\" \"$@\"' ";
  TempDir probe;
  const bool can_mount = std::system(("cd " + probe.path().string() + " && mkdir full && " + full +
                                      "true").c_str()) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give the test's file to someone else.
    if (c.setup == kOtherOwner && ::geteuid() != 0) continue;
    // Mounting one needs root, and a system that lets it.
    if (c.setup == kNoInodes && !can_mount) continue;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "in.txt").c_str(), 0666), 0);
    switch (c.setup) {
      case kNothing:
        break;
      case kLockedDirectory:
        fs::create_directory(dir.path() / "locked");
        fs::permissions(dir.path() / "locked", fs::perms(0555));
        break;
      case kOtherOwner:
        WriteText(dir.path() / "OUT.EXE", "previous");
        fs::permissions(dir.path() / "OUT.EXE", fs::perms(0666));
        break;
      case kReadOnly:
        WriteText(dir.path() / "OUT.EXE", "previous");
        fs::permissions(dir.path() / "OUT.EXE", fs::perms(0444));
        break;
      case kNoInodes:
        fs::create_directory(dir.path() / "full");
        break;
    }
    ExpectRefusedLeavingAll(dir.path(), "in.txt -o " + c.output, c.message,
                            "cd " + dir.path().string() + " && timeout 20 " + (c.unprivileged ? Unprivileged() : "") +
                                (c.setup == kNoInodes ? full : ""));
  }
}

TEST(PackOutput, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
  const pack::Bytes expect = pack::BuildExecutable({{"x"}, "IN.TXT", {}});
  struct Case {
    const char* umask;
    int old_mode;  // of the file replaced, or -1 for none
    unsigned mode;
  } cases[] = {
      {"077", -1, 0600}, {"027", -1, 0640}, {"022", -1, 0644}, {"002", -1, 0664},
      {"000", -1, 0666}, {"077", 0644, 0644}, {"000", 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", old mode " + std::to_string(c.old_mode));
    TempDir dir;
    WriteText(dir.path() / "in.txt", "x\n");
    if (c.old_mode >= 0) {
      WriteText(dir.path() / "OUT.EXE", "previous");
      fs::permissions(dir.path() / "OUT.EXE", fs::perms(c.old_mode));
    }
    const auto before = Snapshot(dir.path());
    CliResult r = RunPacker("in.txt -o OUT.EXE", "cd " + dir.path().string() + " && umask " + c.umask + " && ");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(WritesOnly(before, Snapshot(dir.path()), "OUT.EXE", expect, c.mode));
  }
}

// How a signal is left to the packer by its caller: at its default action,
// ignored (as nohup leaves SIGHUP) or held blocked.
enum class Left { kDefault, kIgnored, kBlocked };

// Starts the packer with every signal at its default action and none
// blocked but sig, left as told, and without core files.
pid_t SpawnPacker(const std::vector<std::string>& args, int sig, Left left) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, mask;
  sigfillset(&all);
  if (left == Left::kIgnored) sigdelset(&all, sig);
  sigemptyset(&mask);
  if (left == Left::kBlocked) sigaddset(&mask, sig);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  if (left == Left::kIgnored) ::sigaction(sig, &ignore, &old);
  std::vector<std::string> words = {DAYLEAF_PACK_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid = -1;
  if (left == Left::kIgnored) ::sigaction(sig, &old, nullptr);
  posix_spawnattr_destroy(&attr);
  const rlimit no_core = {0, 0};
  if (pid > 0) ::prlimit(pid, RLIMIT_CORE, &no_core, nullptr);
  return pid;
}

// Kills and reaps the packer when a test ends before it did, so that no
// packer is left waiting on a FIFO.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The packer begins its output before it opens the input, so while it waits
// for the FIFO's writer, or for more of a slow pipe, its temporary file is
// there beside the old output: that is when each signal comes. It must end
// the packer as the signal does by default (a shell sees 128+N), leaving
// the directory as it was; a signal the caller ignores stays ignored, and
// one it holds blocked stays pending while the packer writes its file.
TEST(PackSignals, AnEndingSignalBeforeTheRenameLeavesTheOldFileAsItWas) {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,    SIGUSR1,
                              SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,   SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,   SIGRTMIN,   SIGRTMIN + 7, SIGRTMAX};
  // AddressSanitizer keeps its own handlers for these.
  if (!test_support::kUnderAddressSanitizer) signals.insert(signals.end(), {SIGBUS, SIGFPE, SIGSEGV});
  struct Case {
    int sig;
    bool part_read;  // the packer has read some lines and waits for more
    Left left = Left::kDefault;
  };
  std::vector<Case> cases;
  for (int sig : signals) cases.push_back({sig, false});
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGXFSZ}) cases.push_back({sig, true});
  cases.push_back({SIGHUP, true, Left::kIgnored});  // as under nohup
  for (int sig : {SIGTERM, SIGUSR1}) cases.push_back({sig, true, Left::kBlocked});
  for (const Case& c : cases) {
    const bool ends = c.left == Left::kDefault;
    SCOPED_TRACE(std::string(sigabbrev_np(c.sig) ? sigabbrev_np(c.sig) : "RT") + " (" + std::to_string(c.sig) +
                 (c.part_read ? "), part of the text read" : "), no text yet") +
                 (c.left == Left::kIgnored ? ", ignored" : c.left == Left::kBlocked ? ", blocked" : ""));
    TempDir dir;
    const fs::path in = dir.path() / "in.txt", out = dir.path() / "OUT.EXE";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    WriteText(out, "previous");
    fs::permissions(out, fs::perms(0640));
    const auto before = Snapshot(dir.path());
    const pid_t pid = SpawnPacker({in.string(), "-o", out.string()}, c.sig, c.left);
    ASSERT_GT(pid, 0);
    Reaper reaper{pid};
    int writer = -1;
    if (c.part_read) {
      // Open once the packer has opened it for reading.
      ASSERT_TRUE(Within10s([&] { return (writer = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
          << "the packer never opened the text file";
      ASSERT_EQ(::fcntl(writer, F_SETFL, 0), 0);
      for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(::write(writer, "line\n", 5), 5);
    }
    // Asleep, its temporary file made, the pipe (if any) drained.
    ASSERT_TRUE(Within10s([&] {
      int unread = 0;
      return test_support::ProcessState(pid) == 'S' && Changed(before, Snapshot(dir.path())).size() == 1 &&
             (writer < 0 || (::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0));
    })) << "the packer never waited with its temporary file made";
    ASSERT_EQ(::kill(pid, c.sig), 0);
    if (!ends) {
      ASSERT_EQ(::write(writer, "end\n", 4), 4);
    }
    if (writer >= 0) ::close(writer);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    reaper.pid = -1;
    if (!ends) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::vector<std::string> text(100, "line");
      text.push_back("end");
      EXPECT_TRUE(WritesOnly(before, Snapshot(dir.path()), "OUT.EXE",
                             pack::BuildExecutable({text, "IN.TXT", {}}), 0640));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
      EXPECT_TRUE(Snapshot(dir.path()) == before) << "the directory changed";
    }
  }
}

}  // namespace
