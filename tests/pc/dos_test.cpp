// DOS services: console and redirected output, key input with its
// Ctrl-C and Ctrl-Break handling, files, the printer, the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "probe.h"

namespace {

using probe::Int;
using probe::ServiceProbe;
using pc::keys::Char;

std::uint16_t Buf(int at = 0) { return static_cast<std::uint16_t>(probe::BufferOffset() + at); }

probe::Op Write(std::uint16_t handle, std::uint16_t count, int buffer_at = 0) {
  return Int(0x21, 0x4000, handle, count, Buf(buffer_at));
}
probe::Op Read07() { return Int(0x21, 0x0700); }
probe::Op Read08() { return Int(0x21, 0x0800); }
probe::Op Status() { return Int(0x21, 0x0B00); }
probe::Op PutChar(char c) { return Int(0x21, 0x0200, 0, 0, static_cast<std::uint8_t>(c)); }
probe::Op Blank(std::uint8_t attr) { return Int(0x10, 0x0600, attr << 8, 0x0000, 0x184F); }
probe::Op Cursor(int row, int col) { return Int(0x10, 0x0200, 0, 0, static_cast<std::uint16_t>(row << 8 | col)); }

std::string RowPrefix(pc::Machine& m, int row, int n) { return pc::RowBytes(m.ScreenCells(), row).substr(0, n); }

TEST(PcConsole, StandardOutputShowsAtTheCursorKeepingAttributes) {
  struct Case {
    const char* what;
    int row, col;  // cursor before
    std::string bytes;
    std::vector<std::pair<int, std::string>> rows;  // row, expected text from column 0
    int end_row, end_col;
    unsigned beeps;
  };
  const Case cases[] = {
      {"CR LF starts the next row", 0, 0, "AB\r\nC", {{0, "AB "}, {1, "C "}}, 1, 1, 0},
      {"from a placed cursor", 5, 10, "xy", {{5, "          xy "}}, 5, 12, 0},
      {"backspace moves back", 0, 0, "ABC\b\bX", {{0, "AXC "}}, 0, 2, 0},
      {"backspace stops at column 0", 0, 0, "\bA", {{0, "A "}}, 0, 1, 0},
      {"BEL beeps and shows nothing", 0, 0, "A\aB", {{0, "AB "}}, 0, 2, 1},
      {"TAB to the next multiple of 8", 0, 0, "A\tB\tC", {{0, "A       B       C "}}, 0, 17, 0},
      {"control and high bytes are glyphs", 0, 0, std::string("\x00\x01\x1B\xFF", 4), {{0, std::string("\x00\x01\x1B\xFF ", 5)}}, 0, 4, 0},
      {"wraps after column 79", 0, 78, "XYZ", {{0, std::string(78, ' ') + "XY"}, {1, "Z "}}, 1, 1, 0},
      {"LF on the last row scrolls", 24, 0, "A\nB", {{23, "A "}, {24, " B "}}, 24, 2, 0},
      {"wrap on the last row scrolls", 24, 79, "PQ", {{23, std::string(79, ' ') + "P"}, {24, "Q "}}, 24, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A mark in row 12 shows whether the screen scrolled.
    ServiceProbe p({Blank(0x1E), Cursor(12, 40), PutChar('M'), Cursor(c.row, c.col),
                    Write(1, static_cast<std::uint16_t>(c.bytes.size()))},
                   {}, c.bytes);
    p.RunToEnd();
    pc::Machine& m = p.m();
    for (const auto& [row, text] : c.rows)
      EXPECT_EQ(RowPrefix(m, row, static_cast<int>(text.size())), text) << pc::ScreenText(m);
    EXPECT_EQ(m.CursorRow(), c.end_row);
    EXPECT_EQ(m.CursorCol(), c.end_col);
    EXPECT_EQ(m.Beeps(), c.beeps);
    EXPECT_EQ(p.At(4).ax(), c.bytes.size());
    EXPECT_FALSE(p.At(4).carry());
    p.ExpectKept(4, probe::kAX);
    p.ExpectKept(2, probe::kAL);
    EXPECT_EQ(m.StdoutBytes(), "M" + c.bytes);
    const bool scrolled = c.row == 24;
    EXPECT_EQ(m.CharAt(scrolled ? 11 : 12, 40), 'M') << pc::ScreenText(m);
    // Written cells keep their attribute; the row scrolled in is blank in
    // the attribute under the cursor (the BIOS teletype rule), 1Eh here,
    // not a fixed 07h.
    EXPECT_EQ(m.AttrAt(c.end_row, 0), 0x1E) << pc::ScreenText(m);
    EXPECT_EQ(m.AttrAt(23, 60), 0x1E);
    EXPECT_EQ(m.AttrAt(24, 60), 0x1E);
    if (scrolled) {
      EXPECT_EQ(m.CharAt(24, 60), ' ');
    }
  }
}

TEST(PcConsole, RedirectedOutputGoesOnlyIntoTheCapture) {
  pc::MachineConfig cfg;
  cfg.stdout_redirected = true;
  ServiceProbe p({Cursor(3, 4), Write(1, 7), PutChar('x'), Write(2, 3, 8), Int(0x21, 0x4000, 1, 0, Buf())}, cfg,
                 std::string("hello\r\n\0err", 11));
  p.RunToEnd();
  pc::Machine& m = p.m();
  EXPECT_EQ(m.StdoutBytes(), "hello\r\nx");
  EXPECT_EQ(p.At(1).ax(), 7);
  EXPECT_EQ(p.At(4).ax(), 0) << "a write of 0 bytes writes nothing";
  // Standard error still reaches the screen; standard output does not.
  EXPECT_EQ(m.StderrBytes(), "err");
  EXPECT_EQ(RowPrefix(m, 3, 8), "    err ") << pc::ScreenText(m);
  EXPECT_EQ(RowPrefix(m, 4, 8), "        ");
  EXPECT_EQ(m.CursorRow(), 3);
  EXPECT_EQ(m.CursorCol(), 7);
}

TEST(PcKeyboard, ReadsDeliverCharactersAndExtendedKeys) {
  struct Case {
    const char* what;
    pc::Key key;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"Esc", pc::keys::Esc, {0x1B}},
      {"Enter", pc::keys::Enter, {0x0D}},
      {"Backspace", pc::keys::Backspace, {0x08}},
      {"Tab", pc::keys::Tab, {0x09}},
      {"letter", Char('q'), {'q'}},
      {"F1", pc::keys::F(1), {0x00, 0x3B}},
      {"F10", pc::keys::F(10), {0x00, 0x44}},
      {"Shift-F6", pc::keys::ShiftF6, {0x00, 0x59}},
      {"Up", pc::keys::Up, {0x00, 0x48}},
      {"Down", pc::keys::Down, {0x00, 0x50}},
      {"Left", pc::keys::Left, {0x00, 0x4B}},
      {"Right", pc::keys::Right, {0x00, 0x4D}},
      {"PgUp", pc::keys::PgUp, {0x00, 0x49}},
      {"PgDn", pc::keys::PgDn, {0x00, 0x51}},
      {"Home", pc::keys::Home, {0x00, 0x47}},
      {"End", pc::keys::End, {0x00, 0x4F}},
      {"Ins", pc::keys::Ins, {0x00, 0x52}},
      {"Del", pc::keys::Del, {0x00, 0x53}},
      {"Alt-F", pc::keys::AltF, {0x00, 0x21}},
      {"Alt-H", pc::keys::AltH, {0x00, 0x23}},
      {"Alt-2", pc::keys::Alt2, {0x00, 0x79}},
      {"Alt-x", pc::keys::Alt('x'), {0x00, 0x2D}},
      {"Alt-A", pc::keys::Alt('A'), {0x00, 0x1E}},
      {"raw scan code", pc::keys::Extended(0x85), {0x00, 0x85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each key then a full stop, read with 07h, and the same with 08h.
    for (std::uint16_t fn : {0x0700, 0x0800}) {
      ServiceProbe p({Status(), Int(0x21, fn), Int(0x21, fn), Status()});
      p.m().PushKeys({c.key, Char('.')});
      p.Run();
      std::vector<std::uint8_t> want = c.bytes;
      want.push_back('.');
      // After an extended key the full stop is still waiting at the end.
      ASSERT_EQ(p.Done(), want.size() == 3 ? 4 : 3) << p.m().LastResult().message;
      EXPECT_EQ(p.At(0).al(), 0xFF);
      EXPECT_EQ(p.At(1).ax(), fn | want[0]) << "function number kept in AH";
      EXPECT_EQ(p.At(2).al(), want[1]);
      p.ExpectKept(1, probe::kAL);
      p.ExpectKept(0, probe::kAL);
      if (want.size() == 3) {
        EXPECT_EQ(p.At(3).al(), 0xFF);
      }
    }
  }
  EXPECT_THROW(pc::keys::F(11), std::out_of_range);
  EXPECT_THROW(pc::keys::Alt('1'), std::out_of_range);
}

TEST(PcKeyboard, AWaitForAKeyStopsTheRunAndResumesOnTheSameCall) {
  ServiceProbe p({Status(), Read07(), Read08()});
  pc::RunResult r = p.Run();
  ASSERT_EQ(r.end, pc::End::WaitingForInput) << r.message;
  EXPECT_NE(r.message.find("0Bh"), std::string::npos) << r.message;
  EXPECT_EQ(p.Done(), 0);
  std::uint64_t at_wait = p.m().Instructions();
  pc::Registers regs = p.m().ReadRegisters();
  std::uint32_t int_at = (regs.cs << 4) + (regs.eip & 0xFFFF);
  EXPECT_EQ(p.m().Memory()[int_at], 0xCD);
  EXPECT_EQ(p.m().Memory()[int_at + 1], 0x21);
  // Waiting again costs nothing and counts nothing.
  r = p.Run();
  EXPECT_EQ(r.end, pc::End::WaitingForInput);
  EXPECT_EQ(p.m().Instructions(), at_wait);
  p.m().Type("k");
  r = p.Run();
  ASSERT_EQ(r.end, pc::End::WaitingForInput) << r.message;
  EXPECT_NE(r.message.find("08h"), std::string::npos) << r.message;
  EXPECT_EQ(p.Done(), 2);
  EXPECT_EQ(p.At(0).al(), 0xFF);
  EXPECT_EQ(p.At(1).ax(), 0x076B);
  p.ExpectKept(0, probe::kAL);
  p.m().PushKey(pc::keys::Down);
  r = p.Run();
  EXPECT_EQ(r.end, pc::End::Exited) << r.message;
  EXPECT_EQ(p.At(2).ax(), 0x0800);
  EXPECT_EQ(p.m().KeysQueued(), 1u) << "the scan code is still to be read";
}

TEST(PcKeyboard, CtrlCAndCtrlBreakEndTheProgramWhereDosTestsForThem) {
  struct Case {
    const char* what;
    std::vector<probe::Op> ops;
    std::vector<pc::Key> keys;
    pc::End end;
    int done;
  };
  const Case cases[] = {
      {"Ctrl-C at a status poll", {Status()}, {pc::keys::CtrlC}, pc::End::CtrlBreak, 0},
      {"Ctrl-Break at a status poll", {Status()}, {pc::keys::CtrlBreak}, pc::End::CtrlBreak, 0},
      {"Ctrl-C at a read with the test", {Read08()}, {pc::keys::CtrlC}, pc::End::CtrlBreak, 0},
      {"Ctrl-Break at a read with the test", {Read08()}, {pc::keys::CtrlBreak}, pc::End::CtrlBreak, 0},
      {"Ctrl-C behind a key", {Status(), Read07(), Read08()}, {Char('a'), pc::keys::CtrlC}, pc::End::CtrlBreak, 2},
      {"Ctrl-Break at a character output", {PutChar('x')}, {pc::keys::CtrlBreak}, pc::End::CtrlBreak, 0},
      {"Ctrl-C read by 07h is a character", {Read07(), Status(), Read07()}, {pc::keys::CtrlC, Char('z')},
       pc::End::Exited, 3},
      {"Ctrl-Break stays pending over a 07h read", {Read07(), Status()}, {pc::keys::CtrlBreak, Char('z')},
       pc::End::CtrlBreak, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceProbe p(c.ops);
    for (const pc::Key& k : c.keys) p.m().PushKey(k);
    pc::RunResult r = p.Run();
    EXPECT_EQ(r.end, c.end) << r.message;
    EXPECT_EQ(p.Done(), c.done);
    EXPECT_EQ(p.m().Ended(), c.end);
    if (c.end == pc::End::CtrlBreak) {
      EXPECT_EQ(RowPrefix(p.m(), 0, 3), "^C ") << pc::ScreenText(p.m());
      EXPECT_EQ(p.m().CursorRow(), 1);
      EXPECT_EQ(p.m().CursorCol(), 0);
      EXPECT_EQ(p.m().StdoutBytes().find('x'), std::string::npos) << "output after the break";
      EXPECT_FALSE(p.m().ExitCode());
      EXPECT_EQ(p.Run().end, pc::End::CtrlBreak) << "an ended program stays ended";
    }
  }
  // 07h hands Ctrl-C over as 03h; the z after it comes next.
  ServiceProbe p({Read07(), Read07()});
  p.m().PushKeys({pc::keys::CtrlC, Char('z')});
  p.RunToEnd();
  EXPECT_EQ(p.At(0).ax(), 0x0703);
  EXPECT_EQ(p.At(1).ax(), 0x077A);
}

TEST(PcKeyboard, RedirectedInputComesFromTheGivenBytes) {
  pc::MachineConfig cfg;
  cfg.stdin_bytes = std::string("a\0;\x03", 4);
  ServiceProbe p({Status(), Read07(), Read08(), Read07(), Read07(), Status()}, cfg);
  p.m().Type("k");  // the keyboard is not standard input now
  pc::RunResult r = p.Run();
  ASSERT_EQ(r.end, pc::End::WaitingForInput) << r.message;
  EXPECT_EQ(p.Done(), 5);
  EXPECT_EQ(p.At(0).al(), 0xFF);
  EXPECT_EQ(p.At(1).ax(), 0x0761);
  EXPECT_EQ(p.At(2).ax(), 0x0800);
  EXPECT_EQ(p.At(3).ax(), 0x073B);
  EXPECT_EQ(p.At(4).ax(), 0x0703);
}

// ---- Files ----

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string NameBuffer(const std::string& name, const std::string& text = {}) {
  std::string b = name;
  b.resize(32, '\0');
  return b + text;
}

probe::Op Create() { return Int(0x21, 0x3C00, 0, 0, Buf()); }
probe::Op Close(std::uint16_t h) { return Int(0x21, 0x3E00, h); }

TEST(PcFiles, CreateWriteCloseInTheHostDirectory) {
  probe::TempDir dir;
  pc::MachineConfig cfg;
  cfg.file_dir = dir.path();
  {
    std::ofstream old(dir.path() / "DOC.TXT");
    old << "an older and longer text";
  }
  ServiceProbe p({Create(), Write(5, 5, 32), Write(5, 0, 32), Write(5, 2, 37), Close(5), Close(5), Write(5, 1, 32)},
                 cfg, NameBuffer("doc.txt", "hello\r\n"));
  p.RunToEnd();
  EXPECT_EQ(p.At(0).ax(), 5);
  EXPECT_FALSE(p.At(0).carry());
  p.ExpectKept(0, probe::kAX);
  EXPECT_EQ(p.At(1).ax(), 5);
  EXPECT_EQ(p.At(2).ax(), 0);
  EXPECT_EQ(p.At(3).ax(), 2);
  p.ExpectKept(1, probe::kAX);
  EXPECT_FALSE(p.At(4).carry());
  EXPECT_TRUE(p.At(5).carry()) << "second close of the handle";
  EXPECT_EQ(p.At(5).ax(), 6);
  EXPECT_TRUE(p.At(6).carry()) << "write to a closed handle";
  EXPECT_EQ(p.At(6).ax(), 6);
  EXPECT_EQ(Slurp(dir.path() / "DOC.TXT"), "hello\r\n");
  ASSERT_EQ(p.m().CreatedFiles().size(), 1u);
  EXPECT_EQ(p.m().CreatedFiles()[0].dos_name, "DOC.TXT");
  EXPECT_FALSE(p.m().CreatedFiles()[0].open);
  EXPECT_EQ(std::string(p.m().CreatedFiles()[0].bytes.begin(), p.m().CreatedFiles()[0].bytes.end()), "hello\r\n");
  EXPECT_EQ(p.m().FileOnHost("DOC.TXT").size(), 7u);
}

TEST(PcFiles, CreateRefusesAnythingButAPlainDosNameInTheDirectory) {
  struct Case {
    std::string name;
    std::uint16_t error;  // 0: created
  };
  const Case cases[] = {
      {"A.B", 0}, {"NOEXT", 0}, {"readme.txt", 0}, {"A:X.TXT", 3}, {"..\\X.TXT", 3}, {"SUB/X.TXT", 3},
      {"\\X.TXT", 3}, {"TOOLONGNA.TXT", 3}, {"X.TEXT", 3}, {"", 3}, {".TXT", 3}, {"X*.TXT", 3}, {"X?", 3},
      {"DOC TXT", 3}, {"CON", 3}, {"A.B.C", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    probe::TempDir dir;
    pc::MachineConfig cfg;
    cfg.file_dir = dir.path() / "files";
    std::filesystem::create_directory(cfg.file_dir);
    ServiceProbe p({Create()}, cfg, NameBuffer(c.name));
    p.RunToEnd();
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      found.push_back(e.path().lexically_relative(dir.path()).string());
    if (c.error == 0) {
      EXPECT_FALSE(p.At(0).carry());
      std::string upper = c.name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(found, (std::vector<std::string>{"files", "files/" + upper}));
    } else {
      EXPECT_TRUE(p.At(0).carry());
      EXPECT_EQ(p.At(0).ax(), c.error);
      EXPECT_EQ(found, std::vector<std::string>{"files"});
    }
  }
}

TEST(PcFiles, ReadOnlyFilesAndTheHandleLimit) {
  probe::TempDir dir;
  std::filesystem::path outside = dir.path() / "outside.txt";
  std::filesystem::path files = dir.path() / "files";
  std::filesystem::create_directory(files);
  {
    std::ofstream(outside) << "outside";
    std::ofstream(files / "RO.TXT") << "keep";
  }
  ::chmod((files / "RO.TXT").c_str(), 0444);
  std::filesystem::create_directory(files / "DIR.TXT");
  std::filesystem::create_symlink(outside, files / "LINK.TXT");
  pc::MachineConfig cfg;
  cfg.file_dir = files;
  std::string names;
  for (const char* n : {"RO.TXT", "DIR.TXT", "LINK.TXT"}) names += NameBuffer(n).substr(0, 16);
  ServiceProbe p({Int(0x21, 0x3C00, 0, 0, Buf(0)), Int(0x21, 0x3C00, 0, 0, Buf(16)), Int(0x21, 0x3C00, 0, 0, Buf(32))},
                 cfg, names);
  p.RunToEnd();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(p.At(i).carry()) << i;
    EXPECT_EQ(p.At(i).ax(), 5) << i;
  }
  EXPECT_EQ(Slurp(files / "RO.TXT"), "keep");
  EXPECT_EQ(Slurp(outside), "outside");

  // No directory: path not found. Fifteen files fill the handle table.
  pc::MachineConfig none;
  ServiceProbe q({Create()}, none, NameBuffer("A.TXT"));
  q.RunToEnd();
  EXPECT_TRUE(q.At(0).carry());
  EXPECT_EQ(q.At(0).ax(), 3);

  std::vector<probe::Op> ops;
  std::string buf;
  for (int i = 0; i < 16; ++i) {
    buf += "F" + std::to_string(10 + i) + ".TXT";
    buf.resize(static_cast<std::size_t>(8 * (i + 1)), '\0');
    ops.push_back(Int(0x21, 0x3C00, 0, 0, Buf(8 * i)));
  }
  ServiceProbe many(ops, cfg, buf);
  many.RunToEnd();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(many.At(i).ax(), 5 + i);
  EXPECT_TRUE(many.At(15).carry());
  EXPECT_EQ(many.At(15).ax(), 4);
}

TEST(PcFiles, AFullDiskTakesFewerBytes) {
  probe::TempDir dir;
  pc::MachineConfig cfg;
  cfg.file_dir = dir.path();
  cfg.disk_free = 10;
  ServiceProbe p({Create(), Write(5, 6, 32), Write(5, 6, 32), Write(5, 6, 32)}, cfg,
                 NameBuffer("FULL.TXT", "abcdef"));
  p.RunToEnd();
  EXPECT_EQ(p.At(1).ax(), 6);
  EXPECT_EQ(p.At(2).ax(), 4);
  EXPECT_EQ(p.At(3).ax(), 0);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(p.At(i).carry()) << i;
  EXPECT_EQ(Slurp(dir.path() / "FULL.TXT"), "abcdefabcd");
}

TEST(PcPrinter, CapturesFailsOrTakesPartOfAWrite) {
  struct Case {
    const char* what;
    pc::PrinterConfig printer;
    std::vector<std::pair<std::uint16_t, bool>> answers;  // AX, CF per write
    std::string printed;
  };
  pc::PrinterConfig ready;
  pc::PrinterConfig fails_second;
  fails_second.fail_from_write = 2;
  pc::PrinterConfig fails_first;
  fails_first.fail_from_write = 1;
  fails_first.error = 0x001C;
  pc::PrinterConfig short_writes;
  short_writes.max_bytes_per_write = 2;
  const Case cases[] = {
      {"ready", ready, {{3, false}, {2, false}, {0, false}}, "abcde"},
      {"fails from the second write on", fails_second, {{3, false}, {0x1D, true}, {0x1D, true}}, "abc"},
      {"fails at once with its own error", fails_first, {{0x1C, true}, {0x1C, true}, {0x1C, true}}, ""},
      {"takes two bytes a write", short_writes, {{2, false}, {2, false}, {0, false}}, "abde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::MachineConfig cfg;
    cfg.printer = c.printer;
    ServiceProbe p({Write(4, 3, 0), Write(4, 2, 3), Write(4, 0, 0)}, cfg, "abcde");
    p.RunToEnd();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.At(i).ax(), c.answers[i].first) << i;
      EXPECT_EQ(p.At(i).carry(), c.answers[i].second) << i;
      p.ExpectKept(i, probe::kAX);
    }
    EXPECT_EQ(p.m().PrinterBytes(), c.printed);
    EXPECT_EQ(p.m().PrinterWriteCalls(), 3u);
    EXPECT_EQ(p.m().StdoutBytes(), "");
  }
}

TEST(PcDos, TerminateAndUnsupportedFunctions) {
  ServiceProbe p({Int(0x21, 0x4C07), PutChar('x')});
  pc::RunResult r = p.Run();
  EXPECT_EQ(r.end, pc::End::Exited);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(p.m().ExitCode(), 7);
  EXPECT_EQ(p.Done(), 0);
  EXPECT_EQ(p.m().StdoutBytes(), "");
  EXPECT_EQ(p.Run().end, pc::End::Exited);

  struct Case {
    probe::Op op;
    const char* message_part;
  };
  const Case cases[] = {
      {Int(0x21, 0x0900, 0, 0, 0), "INT 21h AH=09h"},
      {Int(0x21, 0x3D00), "INT 21h AH=3Dh"},
      {Int(0x21, 0x4000, 3, 1, 0), "handle 3"},
  };
  for (const Case& c : cases) {
    ServiceProbe u({c.op});
    r = u.Run();
    EXPECT_EQ(r.end, pc::End::Unsupported) << r.message;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("1000:"), std::string::npos) << "CS:IP in " << r.message;
  }
}

}  // namespace
