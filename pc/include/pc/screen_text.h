// The 80x25 text screen as readable text, for test failure messages and logs.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class Machine;

// Rows of the screen as UTF-8 (code page 437 glyphs), each prefixed with
// its row number, followed by an attribute map: per row, one character per
// cell naming the cell's attribute through a legend ('a', 'b', ... in order
// of first appearance, with the legend listing each attribute in hex).
// cells: 80x25 cells of two bytes (character, attribute).
std::string ScreenText(const std::uint8_t* cells, bool with_attributes = true);
std::string ScreenText(const Machine& m, bool with_attributes = true);

// One row of characters only, trailing blanks kept, as UTF-8.
std::string RowText(const std::uint8_t* cells, int row);
// Row text as the raw bytes (no conversion): handy for comparing with ASCII.
std::string RowBytes(const std::uint8_t* cells, int row);

}  // namespace pc
