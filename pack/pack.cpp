/*
 * Turns lines of text into the bytes of a DOS executable and refuses documents that break the
 * viewer's limits. LineLimits keeps the running line count and record total; ReadLines passes
 * lines through it while reading and Validate does so on a finished document, so both refuse the
 * same line. BuildExecutable chains BuildImage, which patches a copy of the viewer image and
 * appends the records, and WrapImage, which puts the header from MzHeader in front. The entry and
 * stack values in that header have to agree with the origin and stack top that RecordRoom counts
 * with.
 */
#include "dayleaf/pack.h"
#include "dayleaf/posix_file.h"
#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "viewer_image_layout.h"

namespace dayleaf::viewer {
extern const std::uint8_t kImage[];
extern const std::size_t kImageSize;
}  // namespace dayleaf::viewer

namespace dayleaf::pack {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kImageOrigin = 0x100;
constexpr unsigned kStackTop = 0xFFFE;
constexpr unsigned kHeaderOffset = 0x03;  // image offsets of the header fields
constexpr unsigned kSourceNameOffset = 0x1F;
// Nine characters and a terminating zero.
constexpr unsigned kSourceNameField = 10;

// Stores the low 16 bits of v, low byte first: 1234h becomes 34h 12h. The vector must already
// reach at + 1.
void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

bool IsNameChar(unsigned char c) {
  if (std::isupper(c) || std::isdigit(c)) return true;
  // strchr also finds the string's own terminator, so a zero byte has to be ruled out separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The limits on a document's lines, checked one line at a time in document
// order, so that a reader can stop at the line where the document stops
// fitting. PackError names that line.
class LineLimits {
 public:
  // Call once per line, in document order: count_ doubles as the 1-based line number in the error.
  void Check(const std::string& line) {
    ++count_;
    if (count_ > kMaxLines)
      throw PackError("the document goes on past " + std::to_string(kMaxLines) +
                          " lines; at most that many (256 pages of 24) can be shown",
                      count_);
    if (line.size() > kMaxLineBytes)
      throw PackError(
          "line is longer than " + std::to_string(kMaxLineBytes) + " bytes, the most a line holds", count_);
    if (ExpandedWidth(line) > kMaxLineWidth)
      throw PackError("line is " + std::to_string(ExpandedWidth(line)) +
                          " columns wide with its TABs as 8 blanks each; at most " +
                          std::to_string(kMaxLineWidth),
                      count_);
    // The extra byte is the record's length byte, so even an empty line takes room.
    records_ += line.size() + 1;
    if (records_ > RecordRoom())
      throw PackError("the document's line records do not fit: with this line they take " +
                          std::to_string(records_) + " bytes; the program segment holds at most " +
                          std::to_string(RecordRoom()) + " with the viewer and its stack",
                      count_);
  }

 private:
  unsigned count_ = 0;
  std::size_t records_ = 0;
};

}  // namespace

const Bytes& ViewerImage() {
  static const Bytes image(viewer::kImage, viewer::kImage + viewer::kImageSize);
  return image;
}

const ImageLayout& ViewerLayout() {
  namespace l = viewer::layout;
  static const ImageLayout layout{l::header_start, l::data_start, l::data_end, l::code_start, l::code_end};
  return layout;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // A CR is dropped only directly before an LF; "a\r" at the end of the text keeps it. A final
    // LF adds no empty line, since start then equals the size.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool IsValidSourceName(const std::string& name) {
  if (name.empty() || name.size() > kSourceNameField - 1) return false;
  // Splits at the first dot, so a second one lands in ext and fails IsNameChar: "A.B.C" is
  // refused. "NOTES.TXT" just fits in 9 characters; "README.TXT" has 10 and does not. Lower case
  // is refused too, so callers upper-case first.
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (unsigned char c : base + ext)
    if (!IsNameChar(c)) return false;
  return true;
}

bool IsDosDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"})
    if (base == device) return true;
  // "com1.txt" is caught, while "COM0" and "COM10" are ordinary names.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

void ValidateSourceName(const std::string& name) {
  if (!IsValidSourceName(name))
    throw PackError("source name \"" + name +
                    "\" is not a DOS 8.3 file name of at most 9 characters (letters, digits, one dot, no "
                    "drive or directory)");
  if (IsDosDeviceName(name))
    throw PackError("source name \"" + name + "\" names the DOS device " + name.substr(0, name.find('.')) +
                    ": the viewer's text copy would go to the device, not into a file");
}

// Changes only the case; the result may still be no valid DOS name, which ValidateSourceName
// decides.
std::string SourceNameFor(const std::filesystem::path& input) {
  std::string name = input.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// FFFEh - 1024 - 100h leaves 64254 bytes for the viewer image and the records together.
std::size_t RecordRoom() { return kStackTop - kStackReserve - kImageOrigin - ViewerImage().size(); }

std::size_t RecordBytes(const Document& doc) {
  std::size_t n = 0;
  for (const std::string& line : doc.lines) n += line.size() + 1;
  return n;
}

// A TAB counts a flat 8 columns, not up to the next tab stop: "a\tb" is 10 wide, and 16 TABs reach
// the limit of 128 exactly.
unsigned ExpandedWidth(const std::string& line) {
  unsigned width = 0;
  for (char c : line) width += c == '\t' ? 8 : 1;
  return width;
}

WideLines FindWideLines(const Document& doc) {
  WideLines wide;
  for (unsigned i = 0; i < doc.lines.size(); ++i) {
    const unsigned width = ExpandedWidth(doc.lines[i]);
    if (width <= kScreenColumns) continue;
    // Only the first wide line sets the position and width; later ones just raise the count.
    if (wide.count++ == 0) {
      wide.first = i + 1;
      wide.width = width;
    }
  }
  return wide;
}

void Validate(const Document& doc) {
  ValidateSourceName(doc.source_name);
  // ReadLines returns no lines for an empty file without complaint, so this is where such a
  // document is refused.
  if (doc.lines.empty()) throw PackError("the document is empty; it needs at least one line");
  LineLimits limits;
  for (const std::string& line : doc.lines) limits.Check(line);
}

std::vector<std::string> ReadLines(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) throw Failure(path, "cannot read");
  if (S_ISDIR(st.st_mode)) throw Refusal(path, "is a directory, not a text file");
  std::vector<std::string> lines;
  LineLimits limits;
  std::string line;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(path, "cannot read");
    if (n == 0) break;
    for (char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
      if (c == '\n') {
        // The CR is already in line even when a read ended between it and the LF, so a CR LF split
        // across two buffers is handled alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        limits.Check(line);
        lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is cleared before the next line is
        // gathered.
        line.clear();
        continue;
      }
      line.push_back(c);
      // Past the longest line (a byte more only while it may be the CR of a
      // CR LF): the check refuses the line without reading the rest of it.
      if (line.size() > kMaxLineBytes + (line.back() == '\r')) limits.Check(line);
    }
  }
  // A last line without an LF counts and keeps a trailing CR, as in SplitLines.
  if (!line.empty()) {
    limits.Check(line);
    lines.push_back(std::move(line));
  }
  return lines;
}

Bytes BuildImage(const Document& doc, bool validate) {
  if (validate) Validate(doc);
  // A copy, since ViewerImage hands out one shared constant that every build starts from.
  Bytes image = ViewerImage();
  Put16(image, kHeaderOffset, static_cast<unsigned>(doc.lines.size()));
  const HeaderFields& h = doc.header;
  const std::uint8_t fields[] = {h.text_attr,    h.status_attr,  h.marker1_attr, h.marker1_char,
                                 h.marker2_attr, h.marker2_char, h.marker3_attr, h.marker3_char};
  // The eight fields follow the two-byte line count without a gap, so their order in the array is
  // their order in the image, 05h to 0Ch.
  std::memcpy(&image[kHeaderOffset + 2], fields, sizeof fields);
  for (unsigned i = 0; i < kSourceNameField; ++i)
    image[kSourceNameOffset + i] =
        i < doc.source_name.size() ? static_cast<std::uint8_t>(doc.source_name[i]) : 0;
  // Matters only for an unvalidated name of 10 characters or more, which would otherwise fill the
  // field and leave no terminator.
  image[kSourceNameOffset + kSourceNameField - 1] = 0;
  for (const std::string& line : doc.lines) {
    // One byte holds the length, so it is exact only up to 255, which validation ensures.
    image.push_back(static_cast<std::uint8_t>(line.size()));
    image.insert(image.end(), line.begin(), line.end());
  }
  return image;
}

Bytes MzHeader(std::size_t image_length) {
  Bytes h(64, 0);
  std::size_t file_length = 64 + image_length;
  std::size_t paragraphs = (image_length + 15) / 16;
  h[0] = 'M';
  h[1] = 'Z';
  // DOS takes the length as 512-byte pages, rounded up, and the bytes used in the last one, 0
  // meaning a full page. A 1000-byte image makes a 1064-byte file: 3 pages, 40 bytes in the last.
  Put16(h, 0x02, static_cast<unsigned>(file_length % 512));
  Put16(h, 0x04, static_cast<unsigned>((file_length + 511) / 512));
  Put16(h, 0x06, 0);
  Put16(h, 0x08, 4);
  // Minimum extra memory, in paragraphs, bringing image and extra to 64 KB so that the stack top
  // is backed by memory. A validated image has at most 64254 bytes, or 4016 paragraphs, which
  // leaves 80; past 65536 bytes the subtraction would wrap.
  Put16(h, 0x0A, static_cast<unsigned>(4096 - paragraphs));
  Put16(h, 0x0C, 0xFFFF);
  // Segment FFF0h is -16 paragraphs from the load address, which is the PSP's segment. Stack and
  // code both use it, so offset 100h is the image's first byte, as in a COM program.
  Put16(h, 0x0E, 0xFFF0);
  Put16(h, 0x10, 0xFFFE);
  Put16(h, 0x12, 0);
  Put16(h, 0x14, 0x0100);
  Put16(h, 0x16, 0xFFF0);
  Put16(h, 0x18, 0x40);
  Put16(h, 0x1A, 0);
  return h;
}

Bytes WrapImage(const Bytes& image) {
  Bytes file = MzHeader(image.size());
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

Bytes BuildExecutable(const Document& doc, bool validate) { return WrapImage(BuildImage(doc, validate)); }

}  // namespace dayleaf::pack
