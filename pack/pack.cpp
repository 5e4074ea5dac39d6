#include "dayleaf/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "viewer_image_layout.h"

namespace dayleaf::viewer {
extern const std::uint8_t kImage[];
extern const std::size_t kImageSize;
}  // namespace dayleaf::viewer

namespace dayleaf::pack {

namespace {

constexpr unsigned kImageOrigin = 0x100;
constexpr unsigned kStackTop = 0xFFFE;
constexpr unsigned kHeaderOffset = 0x03;  // image offsets of the header fields
constexpr unsigned kSourceNameOffset = 0x1F;
constexpr unsigned kSourceNameField = 10;

void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

bool IsNameChar(unsigned char c) {
  if (std::isupper(c) || std::isdigit(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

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
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool IsValidSourceName(const std::string& name) {
  if (name.empty() || name.size() > kSourceNameField - 1) return false;
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (unsigned char c : base + ext)
    if (!IsNameChar(c)) return false;
  return true;
}

std::string SourceNameFor(const std::filesystem::path& input) {
  std::string name = input.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::size_t RecordRoom() { return kStackTop - kStackReserve - kImageOrigin - ViewerImage().size(); }

std::size_t RecordBytes(const Document& doc) {
  std::size_t n = 0;
  for (const std::string& line : doc.lines) n += line.size() + 1;
  return n;
}

unsigned ExpandedWidth(const std::string& line) {
  unsigned width = 0;
  for (char c : line) width += c == '\t' ? 8 : 1;
  return width;
}

void Validate(const Document& doc) {
  if (!IsValidSourceName(doc.source_name))
    throw PackError("source name \"" + doc.source_name +
                    "\" is not a DOS 8.3 file name of at most 9 characters (letters, digits, one dot, no "
                    "drive or directory)");
  if (doc.lines.empty()) throw PackError("the document is empty; it needs at least one line");
  if (doc.lines.size() > kMaxLines)
    throw PackError("the document has " + std::to_string(doc.lines.size()) + " lines; at most " +
                    std::to_string(kMaxLines) + " (256 pages of 24) can be shown");
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const std::string& line = doc.lines[i];
    unsigned n = static_cast<unsigned>(i + 1);
    if (line.size() > kMaxLineBytes)
      throw PackError("line is " + std::to_string(line.size()) + " bytes long; a line holds at most " +
                          std::to_string(kMaxLineBytes),
                      n);
    if (ExpandedWidth(line) > kMaxLineWidth)
      throw PackError("line is " + std::to_string(ExpandedWidth(line)) +
                          " columns wide with its TABs as 8 blanks each; at most " +
                          std::to_string(kMaxLineWidth),
                      n);
  }
  std::size_t records = RecordBytes(doc);
  if (records > RecordRoom())
    throw PackError("the document's " + std::to_string(records) + " bytes of line records do not fit: " +
                    "the program segment holds at most " + std::to_string(RecordRoom()) +
                    " with the viewer and its stack");
}

Bytes BuildImage(const Document& doc, bool validate) {
  if (validate) Validate(doc);
  Bytes image = ViewerImage();
  Put16(image, kHeaderOffset, static_cast<unsigned>(doc.lines.size()));
  const HeaderFields& h = doc.header;
  const std::uint8_t fields[] = {h.text_attr,    h.status_attr,  h.marker1_attr, h.marker1_char,
                                 h.marker2_attr, h.marker2_char, h.marker3_attr, h.marker3_char};
  std::memcpy(&image[kHeaderOffset + 2], fields, sizeof fields);
  for (unsigned i = 0; i < kSourceNameField; ++i)
    image[kSourceNameOffset + i] =
        i < doc.source_name.size() ? static_cast<std::uint8_t>(doc.source_name[i]) : 0;
  image[kSourceNameOffset + kSourceNameField - 1] = 0;
  for (const std::string& line : doc.lines) {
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
  Put16(h, 0x02, static_cast<unsigned>(file_length % 512));
  Put16(h, 0x04, static_cast<unsigned>((file_length + 511) / 512));
  Put16(h, 0x06, 0);
  Put16(h, 0x08, 4);
  Put16(h, 0x0A, static_cast<unsigned>(4096 - paragraphs));
  Put16(h, 0x0C, 0xFFFF);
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

void WriteFileAtomically(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(name.data());
      throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(name.data());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(e));
  }
  if (std::rename(name.data(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(name.data());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(e));
  }
}

}  // namespace dayleaf::pack
