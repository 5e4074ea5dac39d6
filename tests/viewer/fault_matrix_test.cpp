// The fault matrix: Ctrl-C and Ctrl-Break at every place the viewer waits,
// a disk that fills up after every byte count of a text copy, a close of
// the copy that fails, a printer
// that fails at every write of a printout and of the hard copy, and a
// read-only text copy. Each ends as promised: the right message, the
// screen as it was, and nothing lost or invented in what was written.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "harness.h"

namespace viewer_test {
namespace {

using pc::keys::Char;

// A small document with what the writers treat specially: TABs, a chapter
// mark, a marker byte and an empty line.
pack::Document WriterDocument() {
  return DocumentOf({"\tFirst line", std::string("\t \0Chapter", 10), "", "plain \xE0marked\xE0 text",
                     "\t\tlast"});
}

// What the text copy and the Alt-H printout must hold: TABs expanded,
// every line ending in CR LF, nothing else.
std::string ExpandedStream(const pack::Document& doc) {
  std::string s;
  for (const std::string& line : doc.lines) {
    for (char c : line) s += c == '\t' ? std::string(8, ' ') : std::string(1, c);
    s += "\r\n";
  }
  return s;
}

// What /h must send: the raw lines with CR LF, then two form feeds.
std::string RawStream(const pack::Document& doc) {
  std::string s;
  for (const std::string& line : doc.lines) s += line + "\r\n";
  return s + "\f\f";
}

const std::string kWriteError = "DOS Write Error.\r\n";

// The screen as DOS leaves it when it ends a program on a break: its echo
// of ^C and CR LF at the cursor, nothing else changed.
std::string AfterBreakEcho(const std::string& cells, int row, int col) {
  return ConsoleEcho(cells, row, col, "^C\r\n");
}

struct WaitPoint {
  const char* name;
  const char* args;
  std::vector<pc::Key> keys;  // what brings the viewer to the wait
  bool cursor_shown;          // prompts show the cursor while they read
  int row;                    // a row whose text must still show...
  int column;
  const char* text;  // ...this text
};

std::vector<WaitPoint> WaitPoints() {
  return {
      {"command read", "", {}, false, 0, 0, "Line 0"},
      {"command read in pause mode", "/p", {}, false, 24, 1, "Press Any Key to Continue"},
      {"page prompt", "", {Char('5'), Char('1')}, true, 24, 44, " Page: 1"},
      {"find prompt", "", {Char('f'), Char('a')}, true, 24, 34, " Find:a"},
      {"help box", "", {pc::keys::F(1)}, false, 0, 14, " ESC: Return "},
      {"text-copy question", "", {pc::keys::AltF}, false, 10, 5, "This will \"Clone\""},
      {"printer question", "", {pc::keys::AltH}, false, 10, 29, "Printer ready? <y/n>: "},
      {"hard-copy question", "/h", {}, true, 0, 0, "Printer ready? <y/n>: "},
  };
}

TEST(FaultMatrix, BreakAtEveryWaitEndsThroughDosLeavingTheScreen) {
  for (const WaitPoint& w : WaitPoints()) {
    for (pc::Key brk : {pc::keys::CtrlC, pc::keys::CtrlBreak}) {
      SCOPED_TRACE(std::string(w.name) + (brk == pc::keys::CtrlC ? ", Ctrl-C" : ", Ctrl-Break"));
      TempDir dir;
      pc::MachineConfig config;
      config.args = w.args;
      config.file_dir = dir.path();
      Viewer v(NumberedDocument(60), config);
      for (const pc::Key& k : w.keys) v.Press({k});
      ASSERT_FALSE(v.Ended());
      EXPECT_EQ(v.Row(w.row, w.column, w.column + static_cast<int>(std::strlen(w.text))), w.text) << v.Screen();
      std::string before(reinterpret_cast<const char*>(v.machine().ScreenCells()), 4000);
      int row = v.machine().CursorRow(), col = v.machine().CursorCol();
      v.Press({brk});
      EXPECT_EQ(v.machine().Ended(), pc::End::CtrlBreak);
      // Apart from DOS's own echo, the screen is as the program left it.
      std::string after(reinterpret_cast<const char*>(v.machine().ScreenCells()), 4000);
      EXPECT_TRUE(after == AfterBreakEcho(before, row, col)) << v.Screen();
      EXPECT_EQ(v.machine().CursorHidden(), !w.cursor_shown);
      EXPECT_TRUE(v.machine().PrinterBytes().empty());
      EXPECT_TRUE(v.machine().CreatedFiles().empty());
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

TEST(FaultMatrix, DiskFullAtEveryByteOfTheTextCopy) {
  const pack::Document doc = WriterDocument();
  const std::string expected = ExpandedStream(doc);
  for (std::size_t free = 0; free <= expected.size(); ++free) {
    SCOPED_TRACE("bytes free: " + std::to_string(free));
    TempDir dir;
    pc::MachineConfig config;
    config.file_dir = dir.path();
    config.disk_free = free;
    Viewer v(doc, config);
    v.Press({pc::keys::AltF, Char('y')});
    pack::Bytes file = v.machine().FileOnHost("TEST.TXT");
    // Whatever went out is exactly the start of the copy.
    EXPECT_EQ(std::string(file.begin(), file.end()), expected.substr(0, free));
    if (free < expected.size()) {
      EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
      EXPECT_EQ(v.machine().ExitCode(), 0);
      EXPECT_EQ(v.machine().StdoutBytes().substr(v.machine().StdoutBytes().size() - kWriteError.size()),
                kWriteError);
      EXPECT_EQ(v.Row(10, 5, 14), "This will") << "the screen stays as the question left it";
    } else {
      EXPECT_FALSE(v.Ended());
      EXPECT_EQ(v.machine().StdoutBytes().find("DOS Write Error."), std::string::npos);
    }
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// The close writes out what DOS still buffers: when it fails, the end of
// the copy is lost, and the copy ends as a failed write does.
TEST(FaultMatrix, FailedCloseOfTheTextCopyIsAWriteError) {
  TempDir dir;
  pc::MachineConfig config;
  config.file_dir = dir.path();
  config.close_error = 0x001D;  // write fault
  Viewer v(WriterDocument(), config);
  v.Press({pc::keys::AltF, Char('y')});
  EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
  EXPECT_EQ(v.machine().ExitCode(), 0);
  const std::string& out = v.machine().StdoutBytes();
  ASSERT_GE(out.size(), kWriteError.size());
  EXPECT_EQ(out.substr(out.size() - kWriteError.size()), kWriteError);
  ASSERT_EQ(v.machine().CreatedFiles().size(), 1u);
  EXPECT_FALSE(v.machine().CreatedFiles()[0].open) << "the close was made";
  EXPECT_EQ(v.Row(10, 5, 14), "This will") << "the screen stays as the question left it";
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(FaultMatrix, PrinterFailingAtEveryWrite) {
  const pack::Document doc = WriterDocument();
  struct Stream {
    const char* name;
    const char* args;
    std::vector<pc::Key> keys;
    std::string expected;
  } streams[] = {
      {"Alt-H printout", "", {pc::keys::AltH, Char('y')}, ExpandedStream(doc)},
      {"/h hard copy", "/h", {Char('y')}, RawStream(doc)},
  };
  for (const Stream& s : streams) {
    // How many writes a good run makes, and what each had sent before it.
    unsigned writes;
    {
      pc::MachineConfig config;
      config.args = s.args;
      Viewer v(doc, config);
      for (const pc::Key& k : s.keys) v.Press({k});
      ASSERT_EQ(v.machine().PrinterBytes(), s.expected) << s.name;
      writes = v.machine().PrinterWriteCalls();
    }
    for (unsigned fail = 1; fail <= writes; ++fail) {
      SCOPED_TRACE(std::string(s.name) + ", failing from write " + std::to_string(fail));
      pc::MachineConfig config;
      config.args = s.args;
      config.printer.fail_from_write = fail;
      Viewer v(doc, config);
      for (const pc::Key& k : s.keys) v.Press({k});
      EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
      EXPECT_EQ(v.machine().ExitCode(), 0);
      const std::string& out = v.machine().StdoutBytes();
      ASSERT_GE(out.size(), kWriteError.size());
      EXPECT_EQ(out.substr(out.size() - kWriteError.size()), kWriteError);
      EXPECT_EQ(v.machine().PrinterWriteCalls(), fail) << "nothing is written after the failure";
      const std::string& printed = v.machine().PrinterBytes();
      EXPECT_LT(printed.size(), s.expected.size());
      EXPECT_EQ(printed, s.expected.substr(0, printed.size()));
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

TEST(FaultMatrix, ReadOnlyTextCopyIsLeftAsItWas) {
  TempDir dir;
  std::filesystem::path existing = dir.path() / "TEST.TXT";
  std::ofstream(existing) << "keep me";
  ::chmod(existing.c_str(), 0444);
  pc::MachineConfig config;
  config.file_dir = dir.path();
  Viewer v(WriterDocument(), config);
  v.Press({pc::keys::AltF, Char('Y')});
  EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
  EXPECT_EQ(v.machine().ExitCode(), 0);
  EXPECT_EQ(v.machine().StdoutBytes().substr(v.machine().StdoutBytes().size() - kWriteError.size()), kWriteError);
  std::ifstream in(existing);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep me");
  EXPECT_EQ(v.Row(10, 5, 14), "This will");
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
