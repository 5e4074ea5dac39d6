// Running the real packer from the packer's suites, and what a directory
// holds before and after.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "dayleaf/pack.h"
#include "sanitizer.h"
#include "temp_dir.h"

namespace packer_cli {

namespace fs = std::filesystem;
namespace pack = dayleaf::pack;
using test_support::TempDir;

struct CliResult {
  int status;
  std::string output;  // standard output and error together, or standard output alone
  std::string errors;  // standard error, when apart
};

// An address space limit far above what the packer needs keeps a packer
// that holds its whole input from taking the machine down.
inline const char* AddressSpaceLimit() {
  return test_support::kUnderAddressSanitizer ? "" : "ulimit -v 1048576 && ";
}

// Runs the packer through the shell, redirect after its arguments; `before`
// runs in the same shell first (a cd, a ulimit). Gives its exit status and
// standard output.
inline CliResult Shell(const std::string& args, const std::string& before, const std::string& redirect) {
  const std::string command = AddressSpaceLimit() + before + DAYLEAF_PACK_EXE + " " + args + " " + redirect;
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

// The same with standard output and error together.
inline CliResult RunPacker(const std::string& args, const std::string& before = "") {
  return Shell(args, before, "2>&1");
}

// The same with standard error apart (kept in a file outside the test's
// directories).
inline CliResult RunPackerApart(const std::string& args, const std::string& before = "") {
  TempDir errors_dir;
  const fs::path errors = errors_dir.path() / "stderr";
  CliResult r = Shell(args, before, "2>" + errors.string());
  std::ifstream in(errors, std::ios::binary);
  r.errors.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

inline void WriteText(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline pack::Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return pack::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// What a directory entry is, as far as the packer could change it: its type,
// inode, device number, mode, owner, and its bytes or link target.
struct Entry {
  struct stat st;
  std::string content;
  bool operator==(const Entry& o) const {
    return st.st_mode == o.st.st_mode && st.st_ino == o.st.st_ino && st.st_rdev == o.st.st_rdev &&
           st.st_uid == o.st.st_uid && st.st_gid == o.st.st_gid && content == o.content;
  }
};

using Entries = std::map<std::string, Entry>;

inline Entries Snapshot(const fs::path& dir) {
  Entries entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    Entry entry{};
    ::lstat(e.path().c_str(), &entry.st);
    if (S_ISREG(entry.st.st_mode)) {
      pack::Bytes b = ReadFile(e.path());
      entry.content.assign(b.begin(), b.end());
    } else if (S_ISLNK(entry.st.st_mode)) {
      entry.content = fs::read_symlink(e.path()).string();
    }
    entries[e.path().filename().string()] = entry;
  }
  return entries;
}

// The entries of after that before does not have, or has otherwise.
inline Entries Changed(const Entries& before, const Entries& after) {
  Entries changed;
  for (const auto& [name, entry] : after) {
    auto it = before.find(name);
    if (it == before.end() || !(it->second == entry)) changed[name] = entry;
  }
  return changed;
}

// Whether after is before with the one entry name added or replaced: a
// regular file holding bytes, with the given mode.
inline ::testing::AssertionResult WritesOnly(const Entries& before, const Entries& after, const std::string& name,
                                             const pack::Bytes& bytes, unsigned mode) {
  const Entries changed = Changed(before, after);
  if (after.size() != before.size() + !before.count(name) || changed.size() != 1 || !changed.count(name))
    return ::testing::AssertionFailure() << "not just " << name << " written, the others as they were";
  const Entry& e = changed.at(name);
  if (!S_ISREG(e.st.st_mode) || (e.st.st_mode & 07777) != mode)
    return ::testing::AssertionFailure() << "mode " << std::oct << e.st.st_mode << ", not " << mode;
  if (e.content != std::string(bytes.begin(), bytes.end())) return ::testing::AssertionFailure() << "other bytes";
  return ::testing::AssertionSuccess();
}

// Runs the packer, which must refuse with the status and one line holding
// message, and leave every entry of dir exactly as it was, adding none.
inline void ExpectRefusedLeavingAll(const fs::path& dir, const std::string& args, const std::string& message,
                                    const std::string& before = "", int status = 1) {
  const auto entries = Snapshot(dir);
  CliResult r = RunPacker(args, before);
  EXPECT_EQ(r.status, status) << r.output;
  EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
  EXPECT_EQ(Lines(r.output), 1u) << "one line: " << r.output;
  EXPECT_TRUE(Snapshot(dir) == entries) << "the directory changed";
}

}  // namespace packer_cli
