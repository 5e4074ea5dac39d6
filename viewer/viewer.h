// The viewer's state records and the routines the parts of the program
// call in one another.
#pragma once
#include "document/document.h"
#include "types.h"

// ---- ViewerState: the viewer's variables, with their starting values ----

struct ViewerState {
  u8 no_retrace_wait;        // 0: direct drawing waits for the retrace (/c)
  u8 direct_video;           // 1: pages go into video memory; 0: to standard output
  u16 screen_segment;        // B800h colour, B000h monochrome
  u8 pause_mode;             // 1: pause mode (/p)
  u8 has_mouse;              // 1: a mouse driver answered
  u8 redraw;                 // the main loop draws when this is exactly 1
  u8 keep_page;              // 1: a dialog painted over the page
  u16 next_line;             // next top line; after a draw, and through steps that draw
                             // nothing, the line after the last drawn
  u16 top_line;              // top line of the page on screen
  u16 page_lines;            // 24, never changed
  u8 clear_attr;             // attribute for clearing the screen
  u8 saved_cursor_shape[2];  // start and end scan line found at start
} __attribute__((packed));

extern ViewerState viewer;

// ---- CommandKey -------------------------------------------------------------
// High byte 00h: an extended key, scan code in the low byte; otherwise an
// ordinary character in the low byte.

using CommandKey = u16;

namespace key {
constexpr u8 kEsc = 0x1B;
constexpr u8 kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF7 = 0x41, kF8 = 0x42;
constexpr u8 kAltF = 0x21, kAltH = 0x23;
constexpr u8 kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51;
}  // namespace key

inline u8 LowByte(u16 v) { return static_cast<u8>(v); }
inline u8 HighByte(u16 v) { return static_cast<u8>(v >> 8); }

// ---- InputField: an editable field of the status row ------------------------
// max_length N, char_count, N bytes of chars, lowest_char (signed),
// highest_char (unsigned).

template <u8 N>
struct InputFieldRecord {
  u8 max_length;
  u8 char_count;
  u8 chars[N];
  i8 lowest_char;
  u8 highest_char;
} __attribute__((packed));

struct InputField {
  u8 max_length;
  u8 char_count;
  u8* chars() { return reinterpret_cast<u8*>(this) + 2; }
  i8 lowest_char() { return static_cast<i8>(chars()[max_length]); }
  u8 highest_char() { return chars()[max_length + 1]; }
};

template <u8 N>
inline InputField* AsField(InputFieldRecord<N>& r) { return reinterpret_cast<InputField*>(&r); }

extern InputFieldRecord<3> page_field;

// ---- SearchState --------------------------------------------------------------

struct SearchState {
  u16 search_from;     // 0-based line after which the next pass begins
  u16 search_to;       // 1-based last line of a pass
  u16 search_restart;  // search_to of the wrapped pass
  u8 search_wrap;      // 1: one wrapped pass is still allowed
  InputFieldRecord<12> find_field;
  u8 match_offset;   // byte offset of the hit in its line
  u8 match_row;      // screen row of the hit line
  u8 highlight_on;   // 1: the hit is painted on every pass
  u8 marker_search;  // 1: a mark search was set up and none has failed since
  u8 match_column;   // screen column of the hit's first cell
} __attribute__((packed));

extern SearchState search;

// ---- Fixed texts -----------------------------------------------------------

extern const char write_error_text[18];  // "DOS Write Error." CR LF
inline const char* CrLf() { return write_error_text + 16; }
extern const char printer_prompt_text[22];

// ---- Start-up, main loop and exit -------------------------------------------

extern "C" [[noreturn]] void ViewerMain();
void StartUp();
void DetectVideoSegment();
void FillScreenAndBorder();
void ClearScreenBios();
void HideCursor();
void ShowCursor();
[[noreturn]] void ExitWithClearScreen();
[[noreturn]] void TerminateProgram();
void WriteStdout(const void* bytes, u16 count);

// ---- Screen --------------------------------------------------------------------

void DrawPageDirect();
void DrawPageStdout();
void ClearTextArea();
void ShowStatusLine();
void ShowInitialStatusLine();
void SetCursor(u8 row, u8 column);
void WaitVerticalRetrace();
u16 PageLineCount();

// ---- Keys and navigation ---------------------------------------------------------

void InitMouse();
CommandKey ReadCommandKey();
bool NextCommand();
void ClearMatchMark();
u16 ClampTopLine(i16 candidate);
u16 PageToTopLine(u16 page);

// ---- Prompts, commands, search ---------------------------------------------------

bool ReadFieldInput(InputField* field);
u16 HandleDigitKey(CommandKey key);

struct Dispatch {
  CommandKey value;  // the command key of this pass when no search is due
  bool search_due;
};
Dispatch DispatchCommandKey(CommandKey key);

struct SearchResult {
  u16 line;
  bool found;
};
SearchResult SearchForward();
void StartFreshSearch();
void PrepareMarkerSearch(u8 mark);
void LowercasePattern(InputField* field);
void HighlightMatch();

// ---- Help, printing, text copy, switches ----------------------------------------

CommandKey ShowHelp();
CommandKey CloneToDisk();
CommandKey PrintDocument();
void WriteDocumentToHandle(u16 handle);
void ParseCommandLine();
