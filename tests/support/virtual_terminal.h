// A terminal emulator (libvterm) that a test writes the runner's output
// into, to read back what a real terminal would show.
#pragma once

#include <vterm.h>

#include <string>

#include "pc/cp437.h"

namespace test_support {

class VirtualTerminal {
 public:
  explicit VirtualTerminal(int rows = 25, int cols = 80) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) -> int {
      auto* self = static_cast<VirtualTerminal*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean;
      if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = val->number;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }

  void Write(const std::string& s) { vterm_input_write(vt_, s.data(), s.size()); }
  VTermScreenCell Cell(int r, int c) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    return cell;
  }
  // The text of one row as UTF-8, without its trailing blanks.
  std::string Row(int r) const {
    std::string text;
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    for (int c = 0; c < cols; ++c) {
      const VTermScreenCell cell = Cell(r, c);
      pc::AppendUtf8(text, cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  VTermPos Cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }

  bool cursor_visible = true;
  int cursor_shape = 0;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

}  // namespace test_support
