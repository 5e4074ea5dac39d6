// A file that receives a program's output bytes as they come (the printer,
// redirected standard output), opened on the first write or up front, and
// that counts what it could not write instead of losing it silently.
//
// Any path is taken as it is: a regular file (created if missing), a
// symbolic link (written through), a device or a FIFO; a directory is
// refused. Nothing waits: a FIFO with no reader cannot be opened, and
// bytes that a FIFO or device does not take at once count as lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/sink.h"

namespace run {

class OutputFile final : public pc::ByteSink {
 public:
  enum class Mode { Append, Truncate };
  OutputFile(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file now (Write opens it when needed). False, with error(),
  // when it cannot be opened.
  bool Open();
  // Writes the bytes; what cannot be written counts as lost.
  void Write(const char* bytes, std::size_t n);
  void Write(const std::uint8_t* bytes, std::size_t n) override {
    Write(reinterpret_cast<const char*>(bytes), n);
  }

  const std::string& path() const { return path_; }
  std::size_t lost() const { return lost_; }
  const std::string& error() const { return error_; }  // the first error

 private:
  std::string path_;
  Mode mode_;
  int fd_ = -1;
  bool failed_ = false;
  std::size_t lost_ = 0;
  std::string error_;
};

}  // namespace run
