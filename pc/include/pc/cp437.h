// Code page 437, the PC's character set in text mode, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The glyph of each byte as a Unicode code point. 00h shows as a blank
// (as on screen), the other control bytes as their PC glyphs (01h smiley,
// 0Dh note, ...), 7Fh as the house.
extern const char32_t kCp437[256];

// The glyph of byte c as UTF-8.
std::string Cp437ToUtf8(std::uint8_t c);

// Appends code point cp to out as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace pc
