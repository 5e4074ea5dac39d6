// The packer's refusals of a file: one line naming it, with the reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dayleaf::pack {

inline std::runtime_error Refusal(const std::filesystem::path& path, const std::string& why) {
  return std::runtime_error(path.string() + ": " + why);
}

// A refusal for the call that has just failed, with the reason it gave.
inline std::runtime_error Failure(const std::filesystem::path& path, const std::string& what) {
  const int error = errno;
  return Refusal(path, what + ": " + std::strerror(error));
}

}  // namespace dayleaf::pack
