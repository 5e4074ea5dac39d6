// The packer against the bytes it writes, and every document, input and output
// it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dayleaf/pack.h"
#include "packer_cli.h"
#include "sanitizer.h"

namespace fs = std::filesystem;
namespace pack = dayleaf::pack;

namespace {

using namespace packer_cli;

unsigned Word(const pack::Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

TEST(PackHeader, MzFieldsFollowTheImageLength) {
  const std::size_t viewer = pack::ViewerImage().size();
  struct Case {
    std::vector<std::string> lines;
  };
  // A one-line document, and one whose records run to several pages of the
  // file, with lengths chosen so that the last 512-byte page is partly used.
  std::vector<std::string> big(3000, std::string(17, 'x'));
  for (const auto& lines : {std::vector<std::string>{"a"}, big}) {
    pack::Document doc{lines, "DOC.TXT", {}};
    pack::Bytes exe = pack::BuildExecutable(doc);
    std::size_t image = viewer;
    for (const auto& l : lines) image += l.size() + 1;
    ASSERT_EQ(exe.size(), 64 + image) << "nothing may follow the image";
    EXPECT_EQ(exe[0], 'M');
    EXPECT_EQ(exe[1], 'Z');
    EXPECT_EQ(Word(exe, 0x02), (64 + image) % 512);
    EXPECT_EQ(Word(exe, 0x04), (64 + image + 511) / 512);
    EXPECT_EQ(Word(exe, 0x06), 0u);
    EXPECT_EQ(Word(exe, 0x08), 4u);
    EXPECT_EQ(Word(exe, 0x0A), 4096 - (image + 15) / 16);
    EXPECT_EQ(Word(exe, 0x0C), 0xFFFFu);
    EXPECT_EQ(Word(exe, 0x0E), 0xFFF0u);
    EXPECT_EQ(Word(exe, 0x10), 0xFFFEu);
    EXPECT_EQ(Word(exe, 0x12), 0u);
    EXPECT_EQ(Word(exe, 0x14), 0x0100u);
    EXPECT_EQ(Word(exe, 0x16), 0xFFF0u);
    EXPECT_EQ(Word(exe, 0x18), 0x40u);
    EXPECT_EQ(Word(exe, 0x1A), 0u);
    for (std::size_t i = 0x1C; i < 0x40; ++i) EXPECT_EQ(exe[i], 0) << "file offset " << i;
  }
}

TEST(PackHeader, DocumentHeaderFieldsAndRecords) {
  pack::Document doc;
  doc.lines = {"\t\t\t\t  1 May", "", std::string("\t \0Chapter", 10), std::string(255, 'y'), "end"};
  doc.source_name = "MAY01.TXT";
  doc.header.marker2_char = 0x09;  // settable for tests
  // The 255-byte line is wider than the viewer shows; tests may build it.
  pack::Bytes image = pack::BuildImage(doc, /*validate=*/false);
  const pack::Bytes& viewer = pack::ViewerImage();

  // The jump, then the header at image offsets 03h-29h.
  EXPECT_EQ(image[0], 0xE9);
  EXPECT_EQ(Word(image, 0x03), 5u);
  const std::uint8_t fields[] = {0x1F, 0x4E, 0x20, 0xE0, 0x50, 0x09, 0x07, 0xE2};
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(image[0x05 + i], fields[i]) << "offset " << 5 + i;
  for (unsigned i = 0x0D; i < 0x1F; ++i) EXPECT_EQ(image[i], 0) << "reserved offset " << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0x1F])), "MAY01.TXT");
  EXPECT_EQ(image[0x28], 0);
  EXPECT_EQ(image[0x29], 0);

  // Everything else before the records is the viewer as built.
  for (std::size_t i = 0x2A; i < viewer.size(); ++i) ASSERT_EQ(image[i], viewer[i]) << "offset " << i;
  EXPECT_EQ(pack::ViewerLayout().code_end - 0x100, viewer.size());

  // The records back to back from the end of the code to the last byte.
  std::size_t at = viewer.size();
  for (const std::string& line : doc.lines) {
    ASSERT_LT(at, image.size());
    ASSERT_EQ(image[at], line.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[at + 1]), line.size()), line);
    at += line.size() + 1;
  }
  EXPECT_EQ(at, image.size());
}

TEST(PackCli, PacksATextFileWithItsLineEnds) {
  TempDir dir;
  // The widest line still fits with its CR LF; a CR without an LF stays in
  // the line.
  const std::string longest(pack::kMaxLineWidth, 'w');
  WriteText(dir.path() / "notes.txt",
            std::string("one\r\ntwo\n\tthree\0x\n", 18) + longest + "\r\nr\rr\r\r\n\nlast");
  CliResult r = RunPacker((dir.path() / "notes.txt").string() + " -o " + (dir.path() / "NOTES.EXE").string());
  ASSERT_EQ(r.status, 0) << r.output;
  pack::Bytes exe = ReadFile(dir.path() / "NOTES.EXE");
  pack::Document expect{
      {"one", "two", std::string("\tthree\0x", 8), longest, "r\rr\r", "", "last"}, "NOTES.TXT", {}};
  EXPECT_EQ(exe, pack::BuildExecutable(expect));
}

TEST(PackCli, NameOptionSetsTheSourceName) {
  TempDir dir;
  WriteText(dir.path() / "a.txt", "x\n");
  CliResult r = RunPacker((dir.path() / "a.txt").string() + " --name day07.txt -o " +
                          (dir.path() / "A.EXE").string());
  ASSERT_EQ(r.status, 0) << r.output;
  pack::Bytes exe = ReadFile(dir.path() / "A.EXE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&exe[0x40 + 0x1F])), "DAY07.TXT");
}

TEST(PackCli, RefusesWhatItCannotPackAndLeavesNoFile) {
  std::string longest_fit(pack::kMaxLineBytes, 'x');
  // Lines of 121 bytes take 122 of the room each: the first that does not
  // fit is named.
  const std::string overflow_line = std::to_string(pack::RecordRoom() / 122 + 1);
  struct Case {
    const char* what;
    std::string file_name;
    std::string text;
    std::string extra_args;
    std::string message;  // part of the error
  } cases[] = {
      {"empty document", "empty.txt", "", "", "empty.txt: the document is empty"},
      {"line over 255 bytes", "long.txt", "ok\n" + std::string(256, 'x') + "\n", "",
       "long.txt:2: line is longer than 255 bytes"},
      {"128 columns and a CR without its LF", "cr.txt", "ok\n" + std::string(128, 'x') + "\r", "",
       "cr.txt:2: line is 129 columns wide"},
      {"expanded width over 128", "wide.txt", "a\nb\n" + std::string(16, '\t') + "z\n", "",
       "wide.txt:3: line is 129 columns wide"},
      {"more than 6144 lines", "many.txt", std::string(7000, '\n'), "",
       "many.txt:6145: the document goes on past 6144 lines"},
      {"does not fit the segment", "huge.txt", [&] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += longest_fit.substr(0, 120) + "\t\n";
         return s;
       }(),
       "", "huge.txt:" + overflow_line + ": the document's line records do not fit"},
      {"name too long", "longname.txt", "x\n", "", "\"LONGNAME.TXT\" is not a DOS 8.3 file name"},
      {"name with a directory", "ok.txt", "x\n", "--name 'a\\b.txt'", "is not a DOS 8.3 file name"},
      {"name with a drive", "ok.txt", "x\n", "--name c:a.txt", "is not a DOS 8.3 file name"},
      {"name with a blank", "ok.txt", "x\n", "--name \"a b.txt\"", "is not a DOS 8.3 file name"},
      {"empty name", "ok.txt", "x\n", "--name ''", "--name is empty"},
      {"empty output name", "ok.txt", "x\n", "-o ''", "-o is empty"},
      // DOS opens the device for these names wherever the text copy is made.
      {"device name", "ok.txt", "x\n", "--name AUX", "\"AUX\" names the DOS device AUX"},
      {"device name with an extension", "ok.txt", "x\n", "--name con.txt",
       "\"CON.TXT\" names the DOS device CON"},
      {"device name in lower case", "ok.txt", "x\n", "--name nul", "\"NUL\" names the DOS device NUL"},
      {"clock device", "ok.txt", "x\n", "--name 'clock$.a'", "names the DOS device CLOCK$"},
      {"serial port", "ok.txt", "x\n", "--name Com9.txt", "names the DOS device COM9"},
      {"printer port", "ok.txt", "x\n", "--name LPT1", "names the DOS device LPT1"},
      {"printer with an empty extension", "ok.txt", "x\n", "--name prn.", "names the DOS device PRN"},
      {"input file named as a device", "aux", "x\n", "", "aux: source name \"AUX\" names the DOS device AUX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path in = dir.path() / c.file_name;
    WriteText(in, c.text);
    fs::path out = dir.path() / "OUT.EXE";
    CliResult r = RunPacker(in.string() + " -o " + out.string() + " " + c.extra_args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(Lines(r.output), 1u) << "one line: " << r.output;
    EXPECT_FALSE(fs::exists(out));
    // Nothing else was left in the directory, no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A line wider than the screen is packed as it is; the packer names the
// first one on standard error and counts them, and ends with status 0.
TEST(PackCli, LinesWiderThanTheScreenAreWarnedOf) {
  const std::string tail = " columns wide; on the 80-column screen it runs into the next row (";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string warning;  // after "dayleaf-pack: "; empty: none
  } cases[] = {
      {"80 columns", {"a", std::string(80, 'x'), std::string("\t\t\t\t\t\t\t\t\t\t")}, ""},
      {"81 columns", {"a", std::string(81, 'x')}, "WIDE.TXT:2: 81" + tail + "1 such line)"},
      {"81 columns with TABs", {std::string(10, '\t') + "x"}, "WIDE.TXT:1: 81" + tail + "1 such line)"},
      {"the widest the packer takes, and two more",
       {"a", "b", std::string(128, 'x'), std::string(90, 'y'), std::string(80, 'z'), "\t" + std::string(75, 'w')},
       "WIDE.TXT:3: 128" + tail + "3 such lines)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string text;
    for (const std::string& line : c.lines) text += line + "\r\n";
    WriteText(dir.path() / "WIDE.TXT", text);
    const auto before = Snapshot(dir.path());
    CliResult r = RunPackerApart("WIDE.TXT -o OUT.EXE", "cd " + dir.path().string() + " && umask 022 && ");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, c.warning.empty() ? "" : "dayleaf-pack: " + c.warning + "\n");
    EXPECT_EQ(r.output.rfind("OUT.EXE: " + std::to_string(c.lines.size()) + " lines, ", 0), 0u) << r.output;
    EXPECT_EQ(Lines(r.output), 1u) << r.output;
    EXPECT_TRUE(WritesOnly(before, Snapshot(dir.path()), "OUT.EXE",
                         pack::BuildExecutable({c.lines, "WIDE.TXT", {}}), 0644));
  }
}

// Names go into the summary line with their control bytes shown as '?', as
// in the refusals; "--" ends the options, so a text file may begin with '-'.
TEST(PackCli, NamesAsTheSummaryShowsThemAndTheEndOfTheOptions) {
  struct Case {
    const char* what;
    std::string args;
    std::string output;    // the file written
    std::string source;    // its source name
    std::string summary;   // the start of standard output
  } cases[] = {
      {"a newline in the output's name", "in.txt -o 'NEW\nLINE.EXE'", "NEW\nLINE.EXE", "IN.TXT", "NEW?LINE.EXE: 1 lines"},
      {"an escape in the output's name", "in.txt -o \"$(printf 'A\\033[2JB.EXE')\"", "A\x1b[2JB.EXE", "IN.TXT",
       "A?[2JB.EXE: 1 lines"},
      {"a text file after --", "-- -x.txt", "-x.EXE", "-X.TXT", "-x.EXE: 1 lines"},
      {"options before --", "-o OUT.EXE --name A.TXT -- -x.txt", "OUT.EXE", "A.TXT", "OUT.EXE: 1 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteText(dir.path() / "in.txt", "x\n");
    WriteText(dir.path() / "-x.txt", "x\n");
    const auto before = Snapshot(dir.path());
    CliResult r = RunPackerApart(c.args, "cd " + dir.path().string() + " && umask 022 && ");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.rfind(c.summary, 0), 0u) << r.output;
    EXPECT_EQ(Lines(r.output), 1u) << r.output;
    EXPECT_TRUE(WritesOnly(before, Snapshot(dir.path()), c.output, pack::BuildExecutable({{"x"}, c.source, {}}), 0644));
  }
}

TEST(PackNames, DeviceNamesAreWholeBaseNamesInAnyCase) {
  for (const char* name : {"CON", "con", "CON.TXT", "PRN.", "AUX.DOC", "NUL", "CLOCK$", "clock$.x", "COM1",
                           "com5.txt", "COM9", "LPT1", "LPT9.DOC"})
    EXPECT_TRUE(pack::IsDosDeviceName(name)) << name;
  for (const char* name : {"CONS", "CO", "XCON.TXT", "CON1", "NULL.TXT", "AUXX", "CLOCK", "CLOCK.TXT",
                           "COM", "COM0", "COM10", "LPT", "LPT0.TXT", "LPT10", "PRNT.TXT", "MY.CON", ""})
    EXPECT_FALSE(pack::IsDosDeviceName(name)) << name;
}

TEST(PackCli, CommandLineErrorsAreOneLineWithStatus2) {
  struct Case {
    const char* what;
    std::string args;  // after the text file
    std::string message;
  } cases[] = {
      {"-o without its value", "-o", "option -o needs a value"},
      {"--output without its value", "--output", "option --output needs a value"},
      {"--name without its value", "--name", "option --name needs a value"},
      {"unknown option", "-x", "unknown option -x"},
      {"two text files", "other.txt", "more than one text file given"},
      {"an option after --", "-- -o", "more than one text file given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteText(dir.path() / "in.txt", "x\n");
    ExpectRefusedLeavingAll(dir.path(), "in.txt " + c.args, c.message, "cd " + dir.path().string() + " && ",
                            2);
  }
  CliResult r = RunPacker("");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("no text file given"), std::string::npos) << r.output;
  EXPECT_EQ(Lines(r.output), 1u) << r.output;
}

TEST(PackInput, InputsThatAreNoTextFile) {
  struct Case {
    const char* what;
    std::string input;  // in the test's directory unless absolute
    std::string message;
  } cases[] = {
      {"a directory", "docs", "docs: is a directory, not a text file"},
      {"a missing file", "gone.txt", "gone.txt: cannot read: No such file or directory"},
      // One endless line: refused at its 256th byte.
      {"a device without end", "/dev/zero", "/dev/zero:1: line is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.path() / "docs");
    ExpectRefusedLeavingAll(dir.path(), c.input + " -o OUT.EXE", c.message,
                            "cd " + dir.path().string() + " && ");
  }
}

TEST(PackCli, AFailedRunKeepsAnExistingOutputFile) {
  TempDir dir;
  WriteText(dir.path() / "bad.txt", std::string(300, 'x'));
  WriteText(dir.path() / "OLD.EXE", "previous");
  CliResult r = RunPacker((dir.path() / "bad.txt").string() + " -o " + (dir.path() / "OLD.EXE").string());
  EXPECT_EQ(r.status, 1);
  pack::Bytes kept = ReadFile(dir.path() / "OLD.EXE");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
}

TEST(PackOutput, RefusedOutputsAreLeftAsTheyWere) {
  enum Setup { kFifo, kDirectory, kInputItself, kLinkToInput, kHardLinkToInput, kDefaultIsInput, kReadOnly };
  struct Case {
    const char* what;
    Setup setup;
    std::string message;
  } cases[] = {
      {"a FIFO", kFifo, "OUT.EXE: is a FIFO, not a regular file"},
      {"a directory", kDirectory, "OUT.EXE: is a directory, not a regular file"},
      {"the input", kInputItself, "in.txt: is the text file being packed"},
      {"a link to the input", kLinkToInput, "OUT.EXE: is the text file being packed"},
      {"a hard link to the input", kHardLinkToInput, "OUT.EXE: is the text file being packed"},
      {"the default name, which is the input", kDefaultIsInput, "SELF.EXE: is the text file being packed"},
      // Refused by its mode for root too, who may write any file.
      {"a read-only file", kReadOnly, "OUT.EXE: is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path in = dir.path() / (c.setup == kDefaultIsInput ? "SELF.EXE" : "in.txt");
    const fs::path out = dir.path() / "OUT.EXE";
    WriteText(in, "x\n");
    std::string args = in.string() + " -o " + out.string();
    switch (c.setup) {
      case kFifo:
        ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0);
        break;
      case kDirectory:
        fs::create_directory(out);
        break;
      case kInputItself:
        args = in.string() + " -o " + in.string();
        break;
      case kLinkToInput:
        fs::create_symlink("in.txt", out);
        break;
      case kHardLinkToInput:
        fs::create_hard_link(in, out);
        break;
      case kDefaultIsInput:
        args = "SELF.EXE";
        break;
      case kReadOnly:
        WriteText(out, "previous");
        fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
        break;
    }
    ExpectRefusedLeavingAll(dir.path(), args, c.message, "cd " + dir.path().string() + " && ");
  }
}

TEST(PackOutput, ACharacterDeviceIsLeftADevice) {
  TempDir dir;
  WriteText(dir.path() / "in.txt", "x\n");
  // The null device's numbers, made in the test's own directory.
  if (::mknod((dir.path() / "NULL.EXE").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making a device node needs root";
  ExpectRefusedLeavingAll(dir.path(),
                          (dir.path() / "in.txt").string() + " -o " + (dir.path() / "NULL.EXE").string(),
                          "NULL.EXE: is a character device, not a regular file");
}

TEST(PackOutput, WritesThroughLinksKeepingModeAndOwner) {
  const pack::Bytes expect = pack::BuildExecutable({{"x"}, "IN.TXT", {}});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // a link and where it points
    std::string file;  // where -o OUT.EXE must lead
    int mode;          // of the file before, or -1 when there is none
    int expected_mode;
  } cases[] = {
      {"a new file", {}, "OUT.EXE", -1, 0644},
      {"an existing file", {}, "OUT.EXE", 0600, 0600},
      {"an executable file", {}, "OUT.EXE", 0750, 0750},
      {"a link to a file", {{"OUT.EXE", "real/TARGET.EXE"}}, "real/TARGET.EXE", 0640, 0640},
      {"a link to no file yet", {{"OUT.EXE", "real/NEW.EXE"}}, "real/NEW.EXE", -1, 0644},
      {"a link to a link", {{"OUT.EXE", "LINK"}, {"LINK", "real/TARGET.EXE"}}, "real/TARGET.EXE", 0604, 0604},
      // A relative target counts from the link's own directory.
      {"a link to a link elsewhere", {{"OUT.EXE", "real/L"}, {"real/L", "TARGET.EXE"}}, "real/TARGET.EXE",
       0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path real = dir.path() / "real", file = dir.path() / c.file;
    fs::create_directory(real);
    WriteText(dir.path() / "in.txt", "x\n");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir.path() / link);
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (c.mode >= 0) {
      WriteText(file, "previous");
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      // Root replacing someone else's file gives the new one back to them.
      if (owner == 0 && ::chown(file.c_str(), 65534, 65534) == 0) owner = group = 65534;
    }
    const auto top = Snapshot(dir.path()), below = Snapshot(real);
    CliResult r = RunPacker((dir.path() / "in.txt").string() + " -o " + (dir.path() / "OUT.EXE").string(),
                            "umask 022 && ");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(file), expect);
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.expected_mode));
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    // The links are as they were, and no temporary file is left anywhere:
    // a new file is the one entry more.
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
      EXPECT_EQ(fs::read_symlink(dir.path() / link), to) << link;
    }
    EXPECT_EQ(Snapshot(dir.path()).size(), top.size() + (c.mode < 0 && file.parent_path() == dir.path()));
    EXPECT_EQ(Snapshot(real).size(), below.size() + (c.mode < 0 && file.parent_path() == real));
  }
}

TEST(PackOutput, AWriteThatFailsKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  WriteText(dir.path() / "in.txt", "x\n");
  WriteText(dir.path() / "OUT.EXE", "previous");
  // A file size limit below the executable's size makes its write fail.
  ExpectRefusedLeavingAll(dir.path(),
                          (dir.path() / "in.txt").string() + " -o " + (dir.path() / "OUT.EXE").string(),
                          "OUT.EXE: cannot write: File too large", "ulimit -f 4 && ");
}

// 100 MB of empty lines through a pipe: the packer reads no further than
// line 6145, the first too many, and holds none of the rest. The bytes the
// pipe took from the test before the packer closed it are what the packer
// read plus what the pipe buffers.
TEST(PackInput, AHundredMegabytesAreRefusedAfterReadingLittle) {
  TempDir dir;
  int text[2], report[2];
  ASSERT_EQ(::pipe2(text, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, text[0], 0);
  posix_spawn_file_actions_adddup2(&actions, report[1], 1);
  posix_spawn_file_actions_adddup2(&actions, report[1], 2);
  // Through the shell for the same address space limit as RunPacker's.
  std::string shell = "/bin/sh", flag = "-c",
              script = std::string(AddressSpaceLimit()) + "exec \"$0\" /dev/stdin -o \"$1\"", exe = DAYLEAF_PACK_EXE,
              out = (dir.path() / "OUT.EXE").string();
  char* argv[] = {shell.data(), flag.data(), script.data(), exe.data(), out.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(text[0]);
  ::close(report[1]);

  const std::size_t total = 100'000'000;
  const std::string block(1 << 16, '\n');
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // a write after the packer's end fails instead
  std::size_t taken = 0;
  while (taken < total) {
    ssize_t n = ::write(text[1], block.data(), std::min(block.size(), total - taken));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    taken += static_cast<std::size_t>(n);
  }
  const std::size_t pipe_buffer = static_cast<std::size_t>(::fcntl(text[1], F_GETPIPE_SZ));
  ::close(text[1]);
  std::signal(SIGPIPE, old_handler);
  std::string output;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
    output.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status;
  struct rusage usage;
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, "dayleaf-pack: /dev/stdin:6145: the document goes on past 6144 lines; at most that many "
                    "(256 pages of 24) can be shown\n");
  EXPECT_FALSE(fs::exists(out));
  // The most text any document takes (every line with its CR LF), a generous
  // read buffer, and what the pipe holds.
  const std::size_t bound = pack::RecordRoom() + pack::kMaxLines + 64 * 1024 + pipe_buffer;
  EXPECT_LE(taken, bound) << "of " << total;
  // Its peak memory, in KB, is that of any small program.
  if (!test_support::kUnderAddressSanitizer) {
    EXPECT_LT(usage.ru_maxrss, 32 * 1024);
  }
  RecordProperty("bytes_taken", std::to_string(taken));
  RecordProperty("peak_resident_kb", std::to_string(usage.ru_maxrss));
}

TEST(PackLimits, LargestDocumentThatFitsIsAccepted) {
  // Fill the segment up to the stack reserve exactly, then one byte more.
  std::size_t room = 0xFFFE - pack::kStackReserve - 0x100 - pack::ViewerImage().size();
  ASSERT_EQ(pack::RecordRoom(), room);
  pack::Document doc{{}, "FULL.TXT", {}};
  std::size_t used = 0;
  while (room - used > 101) {
    doc.lines.push_back(std::string(100, 'a'));
    used += 101;
  }
  doc.lines.push_back(std::string(room - used - 1, 'b'));
  EXPECT_NO_THROW(pack::Validate(doc));
  doc.lines.back().push_back('b');
  EXPECT_THROW(pack::Validate(doc), pack::PackError);
}

}  // namespace
