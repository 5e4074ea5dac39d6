// Where the bytes a DOS program writes go, as it writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes the next bytes of the stream. A sink that cannot keep them says
  // so its own way; the program is told that DOS took them.
  virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Keeps everything written, for the tests to read back.
class CaptureSink final : public ByteSink {
 public:
  void Write(const std::uint8_t* bytes, std::size_t count) override {
    bytes_.append(reinterpret_cast<const char*>(bytes), count);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Drops everything.
class NullSink final : public ByteSink {
 public:
  void Write(const std::uint8_t*, std::size_t) override {}
};

}  // namespace pc
