// Writing the whole document out: the text copy (Alt-F) and the printout
// (Alt-H), and the raw hard copy (/h).
#include "platform/platform.h"
#include "viewer.h"

const char printer_prompt_text[22] = {'P', 'r', 'i', 'n', 't', 'e', 'r', ' ', 'r', 'e', 'a',
                                      'd', 'y', '?', ' ', '<', 'y', '/', 'n', '>', ':', ' '};

namespace {

const char clone_question_text[] =
    "This will \"Clone\" a Text Copy of the file.  Do you wish to continue?";
static_assert(sizeof clone_question_text - 1 == 68, "text-copy question is 68 characters");

const char form_feeds[2] = {'\f', '\f'};

constexpr u16 kPrinterHandle = 4;

u16 clone_handle = 0;

[[noreturn]] void WriteErrorExit() {
  WriteStdout(write_error_text, sizeof write_error_text);
  TerminateProgram();
}

// A write that fails, or that takes fewer bytes than asked (a full disk, a
// printer that gave up), ends the program with the error message rather
// than leaving a copy short without a word.
void WriteAllOrExit(u16 handle, const void* bytes, u16 count) {
  DosResult r = DosWriteHandle(handle, bytes, count);
  if (r.failed || r.ax != count) WriteErrorExit();
}

// Every line, then CR LF; expanded as on screen, or raw for the hard copy.
// next_line counts the lines written.
void WriteLines(u16 handle, bool expand) {
  const u8* record = __records;
  viewer.next_line = 0;
  while (viewer.next_line != document_header.line_count) {
    ++viewer.next_line;
    u8 length = *record;
    if (length) {
      if (expand) {
        ExpandedLine line = ExpandTabs(record + 1, length);
        WriteAllOrExit(handle, ScratchLine(), line.width);
        record = line.next;
      } else {
        WriteAllOrExit(handle, record + 1, length);
        record += length + 1;
      }
    } else {
      ++record;
    }
    WriteAllOrExit(handle, CrLf(), 2);
  }
}

bool IsYes(u8 answer) { return answer == 'y' || answer == 'Y'; }

}  // namespace

void WriteDocumentToHandle(u16 handle) { WriteLines(handle, true); }

CommandKey CloneToDisk() {
  ClearTextArea();
  SetCursor(10, 5);
  WriteStdout(clone_question_text, 68);
  CommandKey answer = ReadCommandKey();
  if (IsYes(LowByte(answer))) {
    DosResult created = DosCreateFile(document_header.source_name);
    if (created.failed) WriteErrorExit();
    clone_handle = created.ax;
    WriteDocumentToHandle(clone_handle);
    // The close writes out what DOS still holds of the copy: a close that
    // fails has lost the end of it.
    if (DosCloseHandle(clone_handle)) WriteErrorExit();
    answer = 0;
  }
  // redraw is already 1: the command step set it before it read the key.
  viewer.keep_page = 1;
  return answer;
}

CommandKey PrintDocument() {
  ClearTextArea();
  SetCursor(10, 29);
  WriteStdout(printer_prompt_text, sizeof printer_prompt_text);
  CommandKey answer = static_cast<CommandKey>(ReadCommandKey() | 0x20);
  if (LowByte(answer) == 'y') {
    WriteDocumentToHandle(kPrinterHandle);
    answer = 0;
  }
  // redraw is already 1: the command step set it before it read the key.
  viewer.keep_page = 1;
  return answer;
}

[[noreturn]] void PrintHardCopy() {
  WriteStdout(printer_prompt_text, sizeof printer_prompt_text);
  ShowCursor();
  if (IsYes(LowByte(ReadCommandKey()))) {
    WriteLines(kPrinterHandle, false);
    WriteAllOrExit(kPrinterHandle, form_feeds, sizeof form_feeds);
  }
  TerminateProgram();
}
