// Output files of the runner: appended or truncated, and no byte lost
// without being counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run/output_file.h"

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dayleaf_run_out_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static void Put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  fs::path dir_;
};

TEST_F(OutputFileTest, AppendKeepsWhatWasThereAndAddsEachWrite) {
  fs::path p = dir_ / "PRN.OUT";
  Put(p, "old\n");
  {
    run::OutputFile f(p.string(), run::OutputFile::Mode::Append);
    f.Write("page 1\f", 7);
    EXPECT_EQ(Read(p), "old\npage 1\f") << "written through at once, not at the end";
    f.Write("page 2\f", 7);
    EXPECT_EQ(f.lost(), 0u);
  }
  EXPECT_EQ(Read(p), "old\npage 1\fpage 2\f");
}

TEST_F(OutputFileTest, AppendCreatesNothingUntilTheFirstByte) {
  fs::path p = dir_ / "PRN.OUT";
  { run::OutputFile f(p.string(), run::OutputFile::Mode::Append); }
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(OutputFileTest, TruncateEmptiesTheFileWhenOpened) {
  fs::path p = dir_ / "out.txt";
  Put(p, "previous run");
  run::OutputFile f(p.string(), run::OutputFile::Mode::Truncate);
  ASSERT_TRUE(f.Open());
  EXPECT_EQ(Read(p), "");
  f.Write("Syntax:", 7);
  EXPECT_EQ(Read(p), "Syntax:");
}

TEST_F(OutputFileTest, BytesThatCannotBeWrittenAreCountedWithTheReason) {
  run::OutputFile missing_dir((dir_ / "no" / "such" / "PRN.OUT").string(), run::OutputFile::Mode::Append);
  missing_dir.Write("abc", 3);
  missing_dir.Write("de", 2);
  EXPECT_EQ(missing_dir.lost(), 5u);
  EXPECT_NE(missing_dir.error().find("No such file"), std::string::npos) << missing_dir.error();

  if (fs::exists("/dev/full")) {
    run::OutputFile full("/dev/full", run::OutputFile::Mode::Append);
    full.Write("0123456789", 10);
    EXPECT_EQ(full.lost(), 10u);
    EXPECT_NE(full.error().find("No space"), std::string::npos) << full.error();
  }
}

}  // namespace
