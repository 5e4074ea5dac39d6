// The files a program creates (INT 21h functions 3Ch, 3Eh and 40h on
// handles 5 and up): upper-case 8.3 names in one host directory, never a
// path outside it, with a disk that can fill up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace pc {

class Files {
 public:
  static constexpr int kFirst = 5;   // the first handle after the five standard ones
  static constexpr int kHandles = 20;

  explicit Files(const MachineConfig& config);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // A DOS answer: the handle or byte count, or (failed) the error code.
  struct Answer {
    bool failed;
    std::uint16_t value;
  };
  Answer Create(std::string name);
  Answer Close(std::uint16_t handle);
  Answer Write(std::uint16_t handle, const std::uint8_t* bytes, std::uint16_t count);

  const std::vector<CreatedFile>& created() const { return created_; }
  Bytes OnHost(std::string_view dos_name) const;

 private:
  struct Open {
    int fd = -1;
    std::size_t file = 0;  // index into created_
  };

  std::filesystem::path dir_;
  std::optional<std::uint64_t> disk_free_;
  std::optional<std::uint16_t> close_error_;
  bool keep_bytes_;
  Open handles_[kHandles];
  std::vector<CreatedFile> created_;
};

}  // namespace pc
