#include "mouse.h"

#include <algorithm>
#include <stdexcept>

#include "text.h"

namespace pc {

namespace {
void CheckButton(int button) {
  if (button < 0 || button > 2) throw std::out_of_range("mouse button " + std::to_string(button));
}
}  // namespace

Outcome MouseDriver::Int33(Cpu& cpu) {
  if (kind_ == Mouse::NoHandler) return Stop{End::Fault, "INT 33h with no handler (vector 0000:0000) at " + cpu.WhereInt()};
  if (kind_ == Mouse::Absent) return {};  // the handler returns at once
  const std::uint16_t ax = cpu.Get(Reg::AX);
  switch (ax) {
    case 0x0000:
      for (auto& count : press_count_) count = 0;
      mickeys_x_ = mickeys_y_ = 0;
      steps_.clear();
      x_ = 320;
      y_ = 100;
      cpu.Set(Reg::AX, 0xFFFF);
      cpu.Set(Reg::BX, buttons_);
      return {};
    case 0x0005: {
      const std::uint16_t b = cpu.Get(Reg::BX);
      cpu.Set(Reg::AX, down_);
      if (b < 3) {
        cpu.Set(Reg::BX, press_count_[b]);
        cpu.Set(Reg::CX, press_x_[b]);
        cpu.Set(Reg::DX, press_y_[b]);
        press_count_[b] = 0;
      } else {
        cpu.Set(Reg::BX, 0);
      }
      return {};
    }
    case 0x000B:
      cpu.Set(Reg::CX, static_cast<std::uint16_t>(mickeys_x_));
      cpu.Set(Reg::DX, static_cast<std::uint16_t>(mickeys_y_));
      mickeys_x_ = mickeys_y_ = 0;
      if (!steps_.empty()) {  // the next step is counted for the next read
        mickeys_x_ = static_cast<std::int16_t>(steps_.front().dx);
        mickeys_y_ = static_cast<std::int16_t>(steps_.front().dy);
        steps_.pop_front();
      }
      return {};
    default: return Stop{End::Unsupported, "unsupported service INT 33h AX=" + Hex(ax, 4) + "h at " + cpu.WhereInt()};
  }
}

void MouseDriver::Press(int button) {
  CheckButton(button);
  down_ |= static_cast<std::uint16_t>(1u << button);
  ++press_count_[button];
  press_x_[button] = static_cast<std::uint16_t>(x_);
  press_y_[button] = static_cast<std::uint16_t>(y_);
}

void MouseDriver::Release(int button) {
  CheckButton(button);
  down_ &= static_cast<std::uint16_t>(~(1u << button));
}

void MouseDriver::Move(int dx, int dy) {
  dx = std::clamp(dx, -0x8000, 0x7FFF);
  dy = std::clamp(dy, -0x8000, 0x7FFF);
  mickeys_x_ = static_cast<std::int16_t>(mickeys_x_ + dx);
  mickeys_y_ = static_cast<std::int16_t>(mickeys_y_ + dy);
  x_ = std::clamp(x_ + dx, 0, 639);
  y_ = std::clamp(y_ + dy, 0, 199);
}

void MouseDriver::Step(int dx, int dy) {
  dx = std::clamp(dx, -0x8000, 0x7FFF);
  dy = std::clamp(dy, -0x8000, 0x7FFF);
  x_ = std::clamp(x_ + dx, 0, 639);
  y_ = std::clamp(y_ + dy, 0, 199);
  if (steps_.empty() && mickeys_x_ == 0 && mickeys_y_ == 0) {
    mickeys_x_ = static_cast<std::int16_t>(dx);
    mickeys_y_ = static_cast<std::int16_t>(dy);
  } else if (steps_.size() + 1 < kMouseSteps) {  // the counters hold one step
    steps_.push_back({dx, dy});
  } else {
    steps_.back().dx = std::clamp(steps_.back().dx + dx, -0x8000, 0x7FFF);
    steps_.back().dy = std::clamp(steps_.back().dy + dy, -0x8000, 0x7FFF);
  }
}

}  // namespace pc
