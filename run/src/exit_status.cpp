#include "run/exit_status.h"

#include "run/signals.h"

namespace run {

Verdict Judge(const SessionEnd& end, const std::string& program, const std::vector<LostOutput>& lost) {
  Verdict v;
  switch (end.how) {
    case SessionEnd::How::Failure:
      v.status = kExitFault;
      v.lines.push_back("dayleaf-run: " + end.failure);
      break;
    case SessionEnd::How::NoStart:
      v.status = kExitUsage;
      v.lines.push_back("dayleaf-run: " + end.failure);
      break;
    case SessionEnd::How::Signal:
      v.status = 128 + end.signal;
      v.lines.push_back("dayleaf-run: ended by " + SignalName(end.signal));
      break;
    case SessionEnd::How::WayOut:
      v.status = kExitInterrupted;
      v.lines.push_back("dayleaf-run: " + program + ": ended with Ctrl-]");
      break;
    case SessionEnd::How::Program:
      switch (end.result.end) {
        case pc::End::Exited: v.status = end.result.exit_code; break;
        case pc::End::CtrlBreak: v.status = kExitInterrupted; break;
        case pc::End::Fault:
          v.status = kExitFault;
          v.lines.push_back("dayleaf-run: " + program + ": the program faulted: " + end.result.message);
          break;
        case pc::End::Unsupported:
          v.status = kExitFault;
          v.lines.push_back("dayleaf-run: " + program + ": the PC model stopped: " + end.result.message);
          break;
        default:
          v.status = kExitFault;
          v.lines.push_back("dayleaf-run: " + program + ": stopped: " + end.result.message);
          break;
      }
      break;
  }
  for (const LostOutput& l : lost) {
    if (l.bytes == 0) continue;
    v.lines.push_back("dayleaf-run: " + std::to_string(l.bytes) + " bytes of " + l.what + " were not written to " +
                      l.path + ": " + l.error);
    if (v.status == 0) v.status = kExitLostOutput;
  }
  return v;
}

}  // namespace run
