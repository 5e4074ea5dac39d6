// What the model's devices share: how a service stops the run, and the
// event trace the tests read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc {

// A service's answer to the run: none (the program goes on), or a stop.
struct Stop {
  End end;
  std::string message;
};
using Outcome = std::optional<Stop>;

class TraceLog {
 public:
  bool on = false;
  void Add(TraceEvent::Kind kind, std::uint32_t a, std::uint32_t b) {
    if (on) events.push_back({kind, a, b});
  }
  std::vector<TraceEvent> events;
};

}  // namespace pc
