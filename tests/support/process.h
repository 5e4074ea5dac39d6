// What /proc and getrusage tell of a process, for tests that watch the
// runner or the model from outside.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The fields of /proc/PID/stat after the command's name, the state
// letter first; empty when the process is gone.
inline std::string StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? std::string() : line.substr(paren + 2);
}

// The state letter of /proc/PID/stat (R, S, T, Z, ...), or '?' when the
// process is gone.
inline char ProcessState(pid_t pid) {
  const std::string fields = StatFields(pid);
  return fields.empty() ? '?' : fields[0];
}

// Whether the process is gone, or a zombie its parent has not reaped yet.
inline bool ProcessGone(pid_t pid) {
  const char s = ProcessState(pid);
  return s == '?' || s == 'Z';
}

// CPU time a live process has used so far, in milliseconds (user and
// system, from /proc/PID/stat), or -1.
inline long CpuMs(pid_t pid) {
  const std::string line = StatFields(pid);
  if (line.empty()) return -1;
  std::istringstream fields(line);
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// A size in kB from /proc/.../status ("VmHWM", "VmRSS"), or -1.
inline long StatusKb(const std::string& status_path, const std::string& key) {
  std::ifstream status(status_path);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Peak resident size of a live process in kB (VmHWM), or -1.
inline long PeakKb(pid_t pid) { return StatusKb("/proc/" + std::to_string(pid) + "/status", "VmHWM"); }

// Resident size of this process in kB now (VmRSS).
inline long ResidentKbSelf() { return StatusKb("/proc/self/status", "VmRSS"); }

// Peak resident size of this process in kB.
inline long PeakKbSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace test_support
