#include "ports.h"

#include <algorithm>

#include "text.h"

namespace pc {

Ports::Ports(const MachineConfig& config, TraceLog& trace)
    : retrace_(config.retrace.value_or(config.adapter == Adapter::Monochrome ? Retrace::Never : Retrace::Cycling)),
      period_(std::max(1u, config.retrace_period_reads)),
      on_(std::min(period_, config.retrace_on_reads)),
      trace_(trace) {}

std::uint32_t Ports::Read(std::uint16_t port, int size, Outcome& stop) {
  if (port != 0x3DA) {
    stop = Stop{End::Unsupported,
                "unsupported port read " + Hex(port, 4) + "h (" + std::to_string(size) + " byte)"};
    return 0xFF;
  }
  std::uint64_t k = status_reads_++;
  bool retrace = false;
  switch (retrace_) {
    case Retrace::Always: retrace = true; break;
    case Retrace::Never: retrace = false; break;
    case Retrace::Cycling: retrace = k % period_ >= period_ - on_; break;
  }
  // Bit 0 (display not enabled) toggles between reads; bit 3 is retrace.
  std::uint32_t v = retrace ? 0x09 : (k & 1);
  trace_.Add(TraceEvent::Kind::PortRead, port, v);
  return v;
}

Outcome Ports::Write(std::uint16_t port, int size, std::uint32_t value) {
  trace_.Add(TraceEvent::Kind::PortWrite, port, value);
  if (port != 0x3D8 || size != 1)
    return Stop{End::Unsupported, "unsupported port write " + Hex(port, 4) + "h value " + Hex(value, 2) + "h"};
  if (writes_.size() < kMaxRecorded) writes_.push_back({port, static_cast<std::uint8_t>(value)});
  return {};
}

}  // namespace pc
