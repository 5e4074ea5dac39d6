// The text copy (Alt-F) and the printout (Alt-H): the question on the
// emptied page, what each answer does, the bytes of the file and of the
// printer stream, and the write errors that end the program.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace viewer_test {
namespace {

using pc::keys::Char;

const std::string kCloneQuestion = "This will \"Clone\" a Text Copy of the file.  Do you wish to continue?";
const std::string kPrinterPrompt = "Printer ready? <y/n>: ";
const std::string kWriteError = "DOS Write Error.\r\n";

std::string Cells(const Viewer& v) { return std::string(reinterpret_cast<const char*>(v.machine().ScreenCells()), 4000); }

std::string FileText(const pc::Machine& m, const char* name) {
  pack::Bytes b = m.FileOnHost(name);
  return std::string(b.begin(), b.end());
}

// What the writer treats specially first (TABs, a chapter mark, markers
// of all three kinds, an empty line), then numbered lines to page through.
pack::Document WriterDocument() {
  pack::Document doc = NumberedDocument(40);
  doc.source_name = "COPY.DOC";
  const std::vector<std::string> special = {
      "\tab", std::string("\0Chapter one", 12), "", "x \xE0one\xE0 \xE1two\xE1 \xE2three\xE2", "\t\tlast\t"};
  for (std::size_t i = 0; i < special.size(); ++i) doc.lines[i] = special[i];
  return doc;
}

// Each line with every TAB as 8 blanks, then CR LF; nothing else.
std::string Expanded(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) {
    for (char c : line) s += c == '\t' ? std::string(8, ' ') : std::string(1, c);
    s += "\r\n";
  }
  return s;
}

using Input = std::function<void(pc::Machine&)>;
Input KeyInput(pc::Key k) {
  return [k](pc::Machine& m) { m.PushKey(k); };
}
const Input kLeftClick = [](pc::Machine& m) { m.MouseClick(0); };
const Input kRightClick = [](pc::Machine& m) { m.MouseClick(1); };
const Input kMouseDown = [](pc::Machine& m) { m.MouseMove(0, 200); };
const Input kMouseUp = [](pc::Machine& m) { m.MouseMove(0, -200); };

const pc::Key kYes[] = {Char('Y'), Char('y'), pc::keys::ShiftF6, pc::keys::Alt2};

struct Question {
  const char* name;
  pc::Key command;
  int row, col;
  const std::string& text;
};
const Question kQuestions[] = {
    {"text copy", pc::keys::AltF, 10, 5, kCloneQuestion},
    {"printout", pc::keys::AltH, 10, 29, kPrinterPrompt},
};

TEST(TextCopyAndPrintout, QuestionStandsAloneOnTheEmptiedPage) {
  for (const Question& q : kQuestions) {
    for (bool redirected : {false, true}) {
      SCOPED_TRACE(std::string(q.name) + (redirected ? ", output redirected" : ""));
      pc::MachineConfig config;
      config.stdout_redirected = redirected;
      Viewer v(NumberedDocument(60), config);
      const std::string before = Cells(v);
      v.Press({q.command});
      ASSERT_FALSE(v.Ended()) << "the answer is awaited";
      EXPECT_EQ(v.machine().StdoutBytes(), q.text);
      const int end = q.col + static_cast<int>(q.text.size());
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c) {
          bool text = !redirected && r == q.row && c >= q.col && c < end;
          std::uint8_t ch = v.machine().CharAt(r, c);
          if (text)
            ASSERT_EQ(ch, static_cast<std::uint8_t>(q.text[c - q.col])) << r << "," << c;
          else
            ASSERT_TRUE(ch == 0x00 || ch == ' ') << r << "," << c << "\n" << v.Screen();
          ASSERT_EQ(v.machine().AttrAt(r, c), 0x1F) << r << "," << c;
        }
      EXPECT_EQ(Cells(v).substr(24 * 160), before.substr(24 * 160)) << "the status row is not touched";
      EXPECT_TRUE(v.machine().CursorHidden());
      v.Press({Char('n')});
      EXPECT_EQ(Cells(v), before);
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

TEST(TextCopyAndPrintout, YesWritesTheExpandedDocumentAndGivesThePageBack) {
  const pack::Document doc = WriterDocument();
  const std::string expected = Expanded(doc.lines);
  for (const Question& q : kQuestions) {
    for (const pc::Key& yes : kYes) {
      SCOPED_TRACE(std::string(q.name) + ", answer " + std::to_string(int(yes.kind)) + "/" +
                   std::to_string(yes.code));
      TempDir dir;
      pc::MachineConfig config;
      config.file_dir = dir.path();
      Viewer v(doc, config);
      v.Press({pc::keys::PgDn});
      const std::string page = Cells(v);
      v.Press({q.command});
      v.Press({yes});
      ASSERT_FALSE(v.Ended());
      EXPECT_EQ(Cells(v), page) << v.Screen();
      EXPECT_EQ(v.TopLine(), 24);
      EXPECT_EQ(v.machine().StdoutBytes(), q.text) << "no message follows";
      if (q.command == pc::keys::AltF) {
        ASSERT_EQ(v.machine().CreatedFiles().size(), 1u);
        EXPECT_EQ(v.machine().CreatedFiles()[0].dos_name, "COPY.DOC");
        EXPECT_FALSE(v.machine().CreatedFiles()[0].open);
        EXPECT_EQ(FileText(v.machine(), "COPY.DOC"), expected);
        EXPECT_TRUE(v.machine().PrinterBytes().empty());
      } else {
        EXPECT_EQ(v.machine().PrinterBytes(), expected);
        EXPECT_TRUE(v.machine().CreatedFiles().empty());
      }
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

TEST(TextCopyAndPrintout, EveryOtherAnswerWritesNothing) {
  enum Outcome { kPageBack, kQuit, kMoves };
  struct Answer {
    const char* name;
    Input input;
    Outcome at_copy;  // at the printer question every answer gives the page back
    unsigned top;     // the page after a move
  } answers[] = {
      {"ESC", KeyInput(pc::keys::Esc), kQuit, 0},
      {"right button", kRightClick, kQuit, 0},
      {"extended key 1Bh", KeyInput(pc::keys::Extended(0x1B)), kQuit, 0},
      {"PgDn", KeyInput(pc::keys::PgDn), kMoves, 48},
      {"PgUp", KeyInput(pc::keys::PgUp), kMoves, 0},
      {"Up", KeyInput(pc::keys::Up), kMoves, 23},
      {"Down", KeyInput(pc::keys::Down), kMoves, 25},
      {"Home", KeyInput(pc::keys::Home), kMoves, 0},
      {"End", KeyInput(pc::keys::End), kMoves, 76},
      {"left button", kLeftClick, kMoves, 48},
      {"mouse down", kMouseDown, kMoves, 25},
      {"mouse up", kMouseUp, kMoves, 23},
      {"n", KeyInput(Char('n')), kPageBack, 0},
      {"N", KeyInput(Char('N')), kPageBack, 0},
      {"Enter", KeyInput(pc::keys::Enter), kPageBack, 0},
      {"digit", KeyInput(Char('3')), kPageBack, 0},
      {"x", KeyInput(Char('x')), kPageBack, 0},
      {"F1", KeyInput(pc::keys::F(1)), kPageBack, 0},
      {"Alt-F", KeyInput(pc::keys::AltF), kPageBack, 0},
  };
  for (const Question& q : kQuestions) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(q.name) + ", answer " + a.name);
      TempDir dir;
      pc::MachineConfig config;
      config.file_dir = dir.path();
      Viewer v(NumberedDocument(100), config);
      v.Press({pc::keys::PgDn});
      const std::string page = Cells(v);
      v.Press({q.command});
      a.input(v.machine());
      v.Run();
      Outcome outcome = q.command == pc::keys::AltF ? a.at_copy : kPageBack;
      if (outcome == kQuit) {
        EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
        EXPECT_EQ(v.machine().ExitCode(), 0);
        EXPECT_EQ(v.machine().AttrAt(0, 0), 0x07) << "ended as ESC on a page does, with the wipe";
      } else {
        ASSERT_FALSE(v.Ended());
        if (outcome == kPageBack) {
          EXPECT_EQ(Cells(v), page) << v.Screen();
          EXPECT_EQ(v.TopLine(), 24);
        } else {
          EXPECT_TRUE(v.ShowsNumberedPage(a.top, 100));
        }
        v.Press({pc::keys::PgDn});  // and the viewer goes on
        EXPECT_TRUE(v.ShowsNumberedPage(outcome == kMoves ? std::min(a.top + 24, 76u) : 48, 100));
      }
      EXPECT_EQ(v.machine().StdoutBytes(), q.text);
      EXPECT_TRUE(v.machine().CreatedFiles().empty());
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      EXPECT_EQ(v.machine().PrinterWriteCalls(), 0u);
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

// A navigation key that answers the text-copy question moves the page and
// leaves the question's keep_page behind: the next digit only draws the
// page again, and the one after it opens the page prompt.
TEST(TextCopy, NavigationAnswerLeavesTheNextDigitToRedrawThePage) {
  Viewer v(NumberedDocument(100));
  v.Press({pc::keys::AltF, pc::keys::PgDn});
  ASSERT_TRUE(v.ShowsNumberedPage(24, 100));
  EXPECT_EQ(v.KeepPage(), 1);
  v.Press({Char('5')});
  EXPECT_TRUE(v.ShowsNumberedPage(24, 100));
  EXPECT_EQ(v.KeepPage(), 0);
  EXPECT_NE(v.Row(24, 44, 50), " Page:");
  EXPECT_TRUE(v.machine().CursorHidden()) << "no prompt is open";
  v.Press({Char('5')});
  EXPECT_EQ(v.Row(24, 44, 50), " Page:");
  EXPECT_FALSE(v.machine().CursorHidden()) << "the page prompt is open";
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(TextCopy, ReplacesAnExistingFileAndASecondCopyReplacesTheFirst) {
  const pack::Document doc = WriterDocument();
  const std::string expected = Expanded(doc.lines);
  TempDir dir;
  std::ofstream(dir.path() / "COPY.DOC") << std::string(expected.size() * 2, 'z');
  pc::MachineConfig config;
  config.file_dir = dir.path();
  Viewer v(doc, config);
  v.Press({pc::keys::AltF, Char('y')});
  EXPECT_EQ(FileText(v.machine(), "COPY.DOC"), expected);
  v.Press({pc::keys::PgDn, pc::keys::AltF, Char('Y')});
  ASSERT_FALSE(v.Ended());
  EXPECT_EQ(FileText(v.machine(), "COPY.DOC"), expected);
  EXPECT_TRUE(v.ShowsNumberedPage(24, 40));
  EXPECT_EQ(v.machine().StdoutBytes(), kCloneQuestion + kCloneQuestion);
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(TextCopy, OneLineAndEmptyLineDocuments) {
  struct Case {
    std::vector<std::string> lines;
    std::string file;
  } cases[] = {
      {{"\tab"}, "        ab\r\n"},
      {{""}, "\r\n"},
      {{"", ""}, "\r\n\r\n"},
      {{std::string(16, '\t')}, std::string(128, ' ') + "\r\n"},  // the widest line the scratch line holds
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file.size());
    TempDir dir;
    pc::MachineConfig config;
    config.file_dir = dir.path();
    Viewer v(DocumentOf(k.lines), config);
    v.Press({pc::keys::AltF, Char('y')});
    ASSERT_FALSE(v.Ended());
    EXPECT_EQ(FileText(v.machine(), "TEST.TXT"), k.file);
    v.Press({pc::keys::AltH, Char('y')});
    EXPECT_EQ(v.machine().PrinterBytes(), k.file);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// Every failure ends the program at once with the message behind the
// question: the screen as the question left it, the cursor shape back,
// and of the document only what went out before the failure.
TEST(TextCopyAndPrintout, FailedCreateOrWriteEndsWithTheWriteError) {
  const pack::Document doc = WriterDocument();
  const std::string expected = Expanded(doc.lines);
  // Writes the printout makes before the last line's text: text (unless
  // empty) and CR LF for each line.
  unsigned writes_before_last = 0;
  for (std::size_t i = 0; i + 1 < doc.lines.size(); ++i) writes_before_last += doc.lines[i].empty() ? 1 : 2;
  const std::string all_but_last = Expanded({doc.lines.begin(), doc.lines.end() - 1});
  const std::size_t first_two = Expanded({doc.lines[0], doc.lines[1]}).size();

  enum Setup { kReadOnlyFile, kNoDirectory, kDiskFull, kPrinterFirst, kPrinterLast, kPrinterShort };
  struct Case {
    const char* name;
    Setup setup;
    std::string kept;  // what the file or the printer holds afterwards
    bool redirected;   // the message goes where the question went
  } cases[] = {
      {"read-only file", kReadOnlyFile, "keep me", false},
      {"create fails", kNoDirectory, "", false},
      {"create fails, output redirected", kNoDirectory, "", true},
      {"disk full in the fourth line's text", kDiskFull, expected.substr(0, first_two + 2 + 3), false},
      {"disk full at a CR LF", kDiskFull, expected.substr(0, first_two - 1), false},
      {"printer fails at once", kPrinterFirst, "", false},
      {"printer fails at the last line", kPrinterLast, all_but_last, false},
      {"printer fails at the last line, output redirected", kPrinterLast, all_but_last, true},
      {"printer takes 3 bytes of a write", kPrinterShort, expected.substr(0, 3), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    pc::MachineConfig config;
    config.cursor_shape = 0x0D0E;
    config.stdout_redirected = k.redirected;
    bool printer = k.setup >= kPrinterFirst;
    if (k.setup != kNoDirectory) config.file_dir = dir.path();
    if (k.setup == kReadOnlyFile) {
      std::ofstream(dir.path() / "COPY.DOC") << k.kept;
      ::chmod((dir.path() / "COPY.DOC").c_str(), 0444);
    }
    if (k.setup == kDiskFull) config.disk_free = k.kept.size();
    if (k.setup == kPrinterFirst) config.printer.fail_from_write = 1;
    if (k.setup == kPrinterLast) config.printer.fail_from_write = writes_before_last + 1;
    if (k.setup == kPrinterShort) config.printer.max_bytes_per_write = 3;
    Viewer v(doc, config);
    v.Press({printer ? pc::keys::AltH : pc::keys::AltF});
    const std::string question = Cells(v);
    const int row = v.machine().CursorRow(), col = v.machine().CursorCol();
    v.Press({Char('y')});
    EXPECT_EQ(v.machine().Ended(), pc::End::Exited);
    EXPECT_EQ(v.machine().ExitCode(), 0);
    EXPECT_EQ(v.machine().StdoutBytes(), (printer ? kPrinterPrompt : kCloneQuestion) + kWriteError);
    EXPECT_EQ(Cells(v), k.redirected ? question : ConsoleEcho(question, row, col, kWriteError)) << v.Screen();
    EXPECT_EQ(v.machine().CursorShape(), 0x0D0E);
    if (printer) {
      EXPECT_EQ(v.machine().PrinterBytes(), k.kept);
      EXPECT_TRUE(v.machine().CreatedFiles().empty());
    } else {
      std::ifstream in(dir.path() / "COPY.DOC", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), k.kept);
      EXPECT_EQ(v.machine().CreatedFiles().size(), k.setup == kDiskFull ? 1u : 0u);
    }
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(TextCopyAndPrintout, PauseModeHasNeitherCommand) {
  for (const Question& q : kQuestions) {
    SCOPED_TRACE(q.name);
    TempDir dir;
    pc::MachineConfig config;
    config.args = "/p";
    config.file_dir = dir.path();
    Viewer v(NumberedDocument(60), config);
    v.Press({q.command});
    v.Press({Char('y')});
    ASSERT_FALSE(v.Ended());
    EXPECT_TRUE(v.ShowsNumberedPage(48, 60));
    EXPECT_EQ(v.machine().StdoutBytes().find(q.text), std::string::npos);
    EXPECT_TRUE(v.machine().CreatedFiles().empty());
    EXPECT_EQ(v.machine().PrinterWriteCalls(), 0u);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// A document of no lines (outside what the packer makes): both commands
// write nothing of it and go on.
TEST(TextCopyAndPrintout, DocumentWithoutLinesWritesNothing) {
  TempDir dir;
  pc::MachineConfig config;
  config.file_dir = dir.path();
  Viewer v(DocumentOf({}), config);
  v.Press({pc::keys::AltF, Char('y')});
  ASSERT_FALSE(v.Ended());
  ASSERT_EQ(v.machine().CreatedFiles().size(), 1u);
  EXPECT_TRUE(v.machine().FileOnHost("TEST.TXT").empty());
  v.Press({pc::keys::AltH, Char('y')});
  ASSERT_FALSE(v.Ended());
  EXPECT_EQ(v.machine().PrinterWriteCalls(), 0u);
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
