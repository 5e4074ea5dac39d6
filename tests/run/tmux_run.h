// dayleaf-run end to end: the real runner in a tmux pane, driven with
// send-keys and read back with capture-pane. The fixture the runner's
// end-to-end suites share.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dayleaf/pack.h"

namespace tmux_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char kStatusRow[] = " ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  ↑↓  PgDn";

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Output and status of a shell command.
inline std::pair<std::string, int> Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

inline bool HaveTmux() { return Shell("tmux -V").second == 0; }

// A DOS program of our own: an MZ header of 4 paragraphs and the code.
inline std::vector<std::uint8_t> MzProgram(const std::vector<std::uint8_t>& code) {
  return dayleaf::pack::WrapImage(code);
}

class TmuxRun : public ::testing::Test {
 public:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    socket_ = "dlrun_" + std::to_string(getpid()) + "_" + name;
    dir_ = fs::temp_directory_path() / socket_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (started_) Tmux("kill-server");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string Tmux(const std::string& args) { return Shell("tmux -L " + socket_ + " -f /dev/null " + args).first; }

  fs::path WriteProgram(const std::string& name, const std::vector<std::uint8_t>& code) {
    fs::path p = dir_ / name;
    std::vector<std::uint8_t> exe = MzProgram(code);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), exe.size());
    return p;
  }

  // Starts the runner in a new pane of the given size, from a shell that
  // prints a marker first and, once it ends, whether the terminal mode
  // came back unchanged and the exit status.
  void Start(const std::string& runner_args, int cols = 80, int rows = 25, const std::string& env = "") {
    fs::path script = dir_ / "run.sh";
    std::ofstream(script) << "cd " << Quote(dir_.string()) << "\n"
                          << "printf 'before-run\\n'\n"
                          << "mode=$(stty -g)\n"
                          << env << " " << Quote(DAYLEAF_RUN_EXE) << " " << runner_args << "\n"
                          << "code=$?\n"
                          << "[ \"$mode\" = \"$(stty -g)\" ] && echo termios=same || echo termios=changed\n"
                          << "echo exit=$code\n"
                          << "exec sleep 600\n";
    // A tmux server that dies while it starts ("server exited unexpectedly")
    // is seen now and then when many start at once; such a start is retried.
    std::string out;
    for (int attempt = 0; attempt < 3; ++attempt) {
      out = Tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " 'sh " +
                 script.string() + "'");
      started_ = true;
      if (out.find("server exited unexpectedly") == std::string::npos) break;
      Tmux("kill-server");
      ::usleep(200 * 1000);
    }
    ASSERT_EQ(out, "") << "tmux new-session: " << out;
  }

  std::string Capture() { return Tmux("capture-pane -p"); }
  // The pane with its scrollback: what scrolled off after the runner ended.
  std::string History() { return Tmux("capture-pane -p -J -S -"); }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(Capture());
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  std::string Display(const std::string& format) {
    std::string s = Tmux("display-message -p " + Quote(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  void Bytes(const std::string& bytes) {
    std::string hex;
    char b[4];
    for (unsigned char c : bytes) std::snprintf(b, sizeof b, " %02x", c), hex += b;
    Tmux("send-keys -H" + hex);
  }

  // Polls the pane until pred holds (a few seconds at most).
  bool WaitFor(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string screen = Capture();
      if (pred(screen)) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(15ms);
    }
  }
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, limit);
  }
  ::testing::AssertionResult Shows(const std::string& text) {
    if (WaitForText(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\"; it shows:\n" << Capture();
  }
  // The page area (rows 0-23) as it is now.
  std::string Page() {
    std::vector<std::string> rows = Rows();
    std::string page;
    for (std::size_t i = 0; i < rows.size() && i < 24; ++i) page += rows[i] + "\n";
    return page;
  }
  // The page once the runner has drawn it whole: the runner sends the
  // screen after every slice of the program's run, so a capture can catch
  // a page half drawn. Two captures 100 ms apart must agree.
  std::string SettledPage() {
    std::string page = Page();
    for (int look = 0; look < 50; ++look) {
      std::this_thread::sleep_for(100ms);
      std::string again = Page();
      if (again == page) break;
      page = std::move(again);
    }
    return page;
  }
  // Waits for the page to change from `before` and to settle.
  ::testing::AssertionResult PageChangesFrom(const std::string& before) {
    if (WaitFor([&](const std::string&) { return Page() != before && Page().size() > 24; }) &&
        SettledPage() != before)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page never changed from:\n" << before;
  }

  // After the runner ended: the normal screen, the terminal as it was.
  void ExpectTerminalRestored(const std::string& exit_line) {
    ASSERT_TRUE(Shows(exit_line));
    std::string screen = History();
    EXPECT_NE(screen.find("before-run"), std::string::npos) << "normal screen not back:\n" << screen;
    EXPECT_NE(screen.find("termios=same"), std::string::npos) << screen;
    EXPECT_EQ(Display("#{alternate_on}"), "0");
    EXPECT_EQ(Display("#{cursor_flag}"), "1") << "cursor hidden";
    EXPECT_EQ(Display("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}"), "0000")
        << "mouse reporting left on";
  }

  // The pid of the runner: the child of the pane's shell.
  int RunnerPid() {
    std::string pane = Display("#{pane_pid}");
    std::ifstream children("/proc/" + pane + "/task/" + pane + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

  std::string Guide() { return Quote(DAYLEAF_GUIDE_EXE); }

  // Packs these lines (CR LF after each) with the real packer into NAME.EXE
  // (NAME at most five characters, so that NAME.TXT is a name the packer
  // takes for the text copy); returns its path, quoted for the shell.
  std::string Pack(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream text(dir_ / (name + ".TXT"), std::ios::binary);
    for (const std::string& line : lines) text << line << "\r\n";
    text.close();
    fs::path exe = dir_ / (name + ".EXE");
    auto [out, status] = Shell(Quote(DAYLEAF_PACK_EXE) + " " + Quote((dir_ / (name + ".TXT")).string()) + " -o " +
                               Quote(exe.string()));
    EXPECT_EQ(status, 0) << out;
    return Quote(exe.string());
  }

  // Waits until row 0 shows exactly this text.
  ::testing::AssertionResult TopRowIs(const std::string& text) {
    if (WaitFor([&](const std::string&) {
          std::vector<std::string> rows = Rows();
          return !rows.empty() && rows[0] == text;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row 0 never read \"" << text << "\"; the pane shows:\n" << Capture();
  }

  std::string socket_;
  fs::path dir_;
  bool started_ = false;
};

}  // namespace tmux_run
