// The colour adapter's ports the model provides: the status port 3DAh
// (bit 3: vertical retrace) and the mode-control port 3D8h. Any other port
// stops the run as a service the model does not provide.
#pragma once

#include <cstdint>
#include <vector>

#include "service.h"

namespace pc {

class Ports {
 public:
  Ports(const MachineConfig& config, TraceLog& trace);

  std::uint32_t Read(std::uint16_t port, int size, Outcome& stop);
  Outcome Write(std::uint16_t port, int size, std::uint32_t value);

  // The writes to 3D8h, the first kMaxRecorded of them.
  static constexpr std::size_t kMaxRecorded = 65536;
  const std::vector<PortWrite>& writes() const { return writes_; }
  std::uint64_t status_reads() const { return status_reads_; }

 private:
  Retrace retrace_;
  unsigned period_, on_;
  TraceLog& trace_;
  std::vector<PortWrite> writes_;
  std::uint64_t status_reads_ = 0;
};

}  // namespace pc
