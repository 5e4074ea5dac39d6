// The runner's exit status and its last words, from how the session ended.
#pragma once

#include <string>
#include <vector>

#include "run/session.h"

namespace run {

constexpr int kExitFault = 1;       // a fault of the program, or of the runner itself
// bad arguments, a program or output refused, no usable terminal, or
// anything else missing to start (descriptors, memory, a thread)
constexpr int kExitUsage = 2;
constexpr int kExitLostOutput = 3;  // printer or standard output bytes not saved, the program's code 0
constexpr int kExitInterrupted = 130;  // Ctrl-C through DOS, or the way-out key

// Bytes of an output file that could not be written.
struct LostOutput {
  std::string what;  // "printer output", "standard output"
  std::string path;
  std::size_t bytes = 0;
  std::string error;
};

struct Verdict {
  int status = 0;
  std::vector<std::string> lines;  // for standard error, each one line
};

// The program's exit code; 130 for Ctrl-C through DOS and for the way
// out; 1 for a fault of the program or of the model, or a failure of the
// runner on the way; 2 when the terminal could not be started; 128+N for
// signal N; 3 for lost output where the status would otherwise be 0.
Verdict Judge(const SessionEnd& end, const std::string& program, const std::vector<LostOutput>& lost);

}  // namespace run
