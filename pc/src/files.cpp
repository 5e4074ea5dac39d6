#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pc {

namespace {

constexpr std::uint16_t kPathNotFound = 0x0003;
constexpr std::uint16_t kTooManyOpen = 0x0004;
constexpr std::uint16_t kAccessDenied = 0x0005;
constexpr std::uint16_t kInvalidHandle = 0x0006;

// A valid 8.3 DOS file name: 1-8 name characters, optionally a dot and 0-3
// extension characters, nothing that names a drive, directory or wildcard.
bool IsDosFileName(const std::string& s) {
  auto ok = [](unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
  };
  std::size_t dot = s.find('.');
  std::string base = dot == std::string::npos ? s : s.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (!std::all_of(base.begin(), base.end(), ok) || !std::all_of(ext.begin(), ext.end(), ok)) return false;
  // Device names open devices, not files.
  static const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                   "LPT1", "LPT2", "LPT3"};
  for (const char* d : kDevices)
    if (base == d) return false;
  return true;
}

}  // namespace

Files::Files(const MachineConfig& config)
    : dir_(config.file_dir),
      disk_free_(config.disk_free),
      close_error_(config.close_error),
      keep_bytes_(config.keep_file_bytes) {}

Files::~Files() {
  for (Open& h : handles_)
    if (h.fd >= 0) ::close(h.fd);
}

Files::Answer Files::Create(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (dir_.empty() || !IsDosFileName(name)) return {true, kPathNotFound};
  int slot = -1;
  for (int h = kFirst; h < kHandles; ++h)
    if (handles_[h].fd < 0) {
      slot = h;
      break;
    }
  if (slot < 0) return {true, kTooManyOpen};
  std::filesystem::path host = dir_ / name;
  struct stat st;
  if (::lstat(host.c_str(), &st) == 0) {
    // Only plain files may be emptied; one without the owner's write
    // permission is read-only (checked on the mode, since root passes
    // every access test).
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return {true, kAccessDenied};
  }
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {true, errno == ENOENT || errno == ENOTDIR ? kPathNotFound : kAccessDenied};
  std::size_t index = created_.size();
  for (std::size_t i = 0; i < created_.size(); ++i)
    if (created_[i].dos_name == name && !created_[i].open) index = i;
  if (index == created_.size()) created_.push_back({});
  created_[index] = CreatedFile{name, host, {}, true};
  handles_[slot] = {fd, index};
  return {false, static_cast<std::uint16_t>(slot)};
}

Files::Answer Files::Close(std::uint16_t handle) {
  if (handle >= kHandles || handles_[handle].fd < 0) return {true, kInvalidHandle};
  ::close(handles_[handle].fd);
  created_[handles_[handle].file].open = false;
  handles_[handle] = {};
  if (close_error_) return {true, *close_error_};
  return {false, 0};
}

Files::Answer Files::Write(std::uint16_t handle, const std::uint8_t* bytes, std::uint16_t count) {
  if (handle >= kHandles || handles_[handle].fd < 0) return {true, kInvalidHandle};
  std::uint16_t take = count;
  if (disk_free_) {
    take = static_cast<std::uint16_t>(std::min<std::uint64_t>(take, *disk_free_));
    *disk_free_ -= take;
  }
  std::size_t done = 0;
  while (done < take) {
    ssize_t n = ::write(handles_[handle].fd, bytes + done, take - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (keep_bytes_) {
    CreatedFile& f = created_[handles_[handle].file];
    f.bytes.insert(f.bytes.end(), bytes, bytes + done);
  }
  return {false, static_cast<std::uint16_t>(done)};
}

Bytes Files::OnHost(std::string_view dos_name) const {
  if (dir_.empty()) return {};
  std::ifstream in(dir_ / std::string(dos_name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace pc
