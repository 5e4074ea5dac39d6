// Building a dayleaf executable: the viewer image, the document's line
// records behind it, the header fields set, and the MZ header in front.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dayleaf::pack {

using Bytes = std::vector<std::uint8_t>;

// The bare viewer image (origin 100h, no records), as the build made it.
const Bytes& ViewerImage();

// Segment offsets of the viewer image's regions, from the build.
struct ImageLayout {
  unsigned header_start;  // 103h
  unsigned data_start;    // the variables: [data_start, data_end)
  unsigned data_end;
  unsigned code_start;    // the code: [code_start, code_end)
  unsigned code_end;      // the first line record
};
const ImageLayout& ViewerLayout();

// Bytes kept free below the top of the segment for the viewer's stack.
// The deepest call chain the viewer makes needs a few hundred bytes (the
// benchmark measures it); the reserve leaves a generous margin above that,
// because the BIOS, DOS and the mouse driver may run their interrupt code
// on the program's stack too.
constexpr unsigned kStackReserve = 1024;

// Limits of what the viewer shows correctly.
constexpr unsigned kMaxLines = 6144;     // 256 pages of 24 lines
constexpr unsigned kMaxLineBytes = 255;  // one length byte
constexpr unsigned kMaxLineWidth = 128;  // the scratch line, after TAB expansion

// The header fields at image offsets 05h-0Ch, with the shipped values.
struct HeaderFields {
  std::uint8_t text_attr = 0x1F;
  std::uint8_t status_attr = 0x4E;
  std::uint8_t marker1_attr = 0x20;
  std::uint8_t marker1_char = 0xE0;
  std::uint8_t marker2_attr = 0x50;
  std::uint8_t marker2_char = 0xE1;
  std::uint8_t marker3_attr = 0x07;
  std::uint8_t marker3_char = 0xE2;
};

struct Document {
  std::vector<std::string> lines;  // each line's bytes, without its line end
  std::string source_name;         // 8.3 name of at most 9 characters
  HeaderFields header;
};

// A document the packer refuses: what is wrong, and the 1-based line it is
// on (0 when it concerns the whole document).
class PackError : public std::runtime_error {
 public:
  PackError(const std::string& what, unsigned line = 0) : std::runtime_error(what), line_(line) {}
  unsigned line() const { return line_; }

 private:
  unsigned line_;
};

// Splits text into lines ended by LF or CR LF; a last line without an end
// counts too. Bytes are kept exactly (TAB, 00h, marker bytes and all).
std::vector<std::string> SplitLines(const std::string& text);

// Whether name is an 8.3 DOS file name of at most 9 characters, with no
// drive, directory or wildcard.
bool IsValidSourceName(const std::string& name);

// Whether name, in any case and with or without an extension, is a DOS
// device name: CON, PRN, AUX, NUL, CLOCK$, COM1-COM9 or LPT1-LPT9. DOS opens
// the device for such a name in every directory.
bool IsDosDeviceName(const std::string& name);

// Checks a source name: an 8.3 name, and no device name, since the viewer's
// text copy is created under it. Throws PackError.
void ValidateSourceName(const std::string& name);

// The source name for a text file path: its file name, upper-cased.
std::string SourceNameFor(const std::filesystem::path& input);

// Bytes the segment has for line records: what the viewer image and the
// stack reserve leave between origin 100h and the stack top.
std::size_t RecordRoom();

// Bytes a document's line records take: each line plus its length byte.
std::size_t RecordBytes(const Document& doc);

// Width of a line on screen and in the text copy: each TAB takes 8.
unsigned ExpandedWidth(const std::string& line);

// Checks the document against every limit, its lines in order; throws
// PackError, naming the first line that breaks one.
void Validate(const Document& doc);

// Reads a text file and splits it as SplitLines does, but only as far as a
// document can reach: at the first line that breaks a limit it stops and
// throws PackError for that line, so whatever the input, little more than
// the segment's worth of text is read or held. Throws std::runtime_error,
// naming the file, when it cannot be read or is a directory.
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// The image: viewer, header fields set, records appended. Validates first
// unless told not to (tests build documents outside the limits on purpose).
Bytes BuildImage(const Document& doc, bool validate = true);

// The 64-byte MZ header for an image of the given length.
Bytes MzHeader(std::size_t image_length);

// The whole executable: MZ header and image.
Bytes BuildExecutable(const Document& doc, bool validate = true);

// Wraps any image (origin 100h) as an executable, with no checks.
Bytes WrapImage(const Bytes& image);

// An executable on its way to path. Made before the input is opened, it
// refuses path when it is the input (the same device and inode), is no
// regular file (a directory, a FIFO, a device), or exists but cannot be
// written: its owner's write permission is off (which holds root back too,
// whom the access test never stops), or this user may not write it. Then it
// creates the temporary file beside the file path leads to through its
// symbolic links (which need not exist yet), under a short name of fixed
// length; a file it will replace has given the temporary file its owner and
// group already, so everything that can refuse the output has refused it.
// Commit writes the bytes and renames the temporary file onto that file,
// which keeps its mode, owner and group (other hard links to it keep the old
// bytes); a new file takes 0666 less the umask. Until then the old file is
// as it was, and the temporary file is removed when the OutputFile ends
// uncommitted or a signal whose default action ends the process arrives: the
// signal then ends it as it would have. (A signal that is ignored, or
// handled already, keeps what it has; one the caller holds blocked stays
// pending, and the file is written.) Throws std::runtime_error, naming path.
// One at a time.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path, const std::filesystem::path& input = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Commit(const Bytes& bytes);

 private:
  void Open(const std::filesystem::path& input);
  void Discard();

  std::filesystem::path path_;
  std::string name_;    // of the file in its directory
  int directory_ = -1;  // where it and the temporary file are
  int fd_ = -1;         // the temporary file
  bool replaces_ = false;
  unsigned old_mode_ = 0;
};

// Lines wider than the 80-column screen, TABs as 8 columns each: the first
// one (1-based, 0 when there is none), its width, and how many there are.
constexpr unsigned kScreenColumns = 80;
struct WideLines {
  unsigned first = 0;
  unsigned width = 0;
  unsigned count = 0;
};
WideLines FindWideLines(const Document& doc);

}  // namespace dayleaf::pack
