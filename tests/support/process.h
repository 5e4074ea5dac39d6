// What /proc and getrusage tell of a process, for tests that watch the
// runner or the model from outside.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace test_support {

// The state letter of /proc/PID/stat (R, S, T, Z, ...), or '?' when the
// process is gone.
inline char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// Whether the process is gone, or a zombie its parent has not reaped yet.
inline bool ProcessGone(pid_t pid) {
  const char s = ProcessState(pid);
  return s == '?' || s == 'Z';
}

// Peak resident size of a live process in kB (VmHWM), or -1.
inline long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Resident size of this process in kB now (VmRSS).
inline long ResidentKbSelf() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Peak resident size of this process in kB.
inline long PeakKbSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace test_support
