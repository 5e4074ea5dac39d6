// The packer against the bytes it writes, and every document it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dayleaf/pack.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace pack = dayleaf::pack;

namespace {

unsigned Word(const pack::Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

using test_support::TempDir;

struct CliResult {
  int status;
  std::string output;  // standard output and error together
};

CliResult RunPacker(const std::string& args) {
  std::string command = std::string(DAYLEAF_PACK_EXE) + " " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void WriteText(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

pack::Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return pack::Bytes(std::istreambuf_iterator<char>(in), {});
}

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
  WriteText(dir.path() / "notes.txt", std::string("one\r\ntwo\n\tthree\0x\nlast", 22));
  CliResult r = RunPacker((dir.path() / "notes.txt").string() + " -o " + (dir.path() / "NOTES.EXE").string());
  ASSERT_EQ(r.status, 0) << r.output;
  pack::Bytes exe = ReadFile(dir.path() / "NOTES.EXE");
  pack::Document expect{{"one", "two", std::string("\tthree\0x", 8), "last"}, "NOTES.TXT", {}};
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
  struct Case {
    const char* what;
    std::string file_name;
    std::string text;
    std::string extra_args;
    std::string message;  // part of the error
  } cases[] = {
      {"empty document", "empty.txt", "", "", "empty.txt: the document is empty"},
      {"line over 255 bytes", "long.txt", "ok\n" + std::string(256, 'x') + "\n", "",
       "long.txt:2: line is 256 bytes long"},
      {"expanded width over 128", "wide.txt", "a\nb\n" + std::string(16, '\t') + "z\n", "",
       "wide.txt:3: line is 129 columns wide"},
      {"more than 6144 lines", "many.txt", [] {
         std::string s;
         for (int i = 0; i < 6145; ++i) s += "\n";
         return s;
       }(),
       "", "6145 lines; at most 6144"},
      {"does not fit the segment", "huge.txt", [&] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += longest_fit.substr(0, 120) + "\t\n";
         return s;
       }(),
       "", "do not fit"},
      {"name too long", "longname.txt", "x\n", "", "\"LONGNAME.TXT\" is not a DOS 8.3 file name"},
      {"name with a directory", "ok.txt", "x\n", "--name 'a\\b.txt'", "is not a DOS 8.3 file name"},
      {"name with a drive", "ok.txt", "x\n", "--name c:a.txt", "is not a DOS 8.3 file name"},
      {"name with a blank", "ok.txt", "x\n", "--name \"a b.txt\"", "is not a DOS 8.3 file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path in = dir.path() / c.file_name;
    WriteText(in, c.text);
    fs::path out = dir.path() / "OUT.EXE";
    CliResult r = RunPacker(in.string() + " " + c.extra_args + " -o " + out.string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
    EXPECT_FALSE(fs::exists(out));
    // Nothing else was left in the directory, no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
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
