// dayleaf-pack: makes a self-displaying DOS executable from a text file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dayleaf/pack.h"

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "dayleaf-pack: %s\n", why);
  std::fprintf(stderr,
               "usage: dayleaf-pack TEXT-FILE [-o OUT.EXE] [--name NAME.TXT]\n"
               "  Packs TEXT-FILE into a DOS executable that shows it. Each line (ended by LF or\n"
               "  CR LF) becomes one line of the document, its bytes unchanged.\n"
               "  -o OUT.EXE   the executable to write (default: the text file's name with .EXE)\n"
               "  --name NAME  the name of the text copy the viewer writes (default: the text\n"
               "               file's name, upper-cased); a DOS 8.3 name of at most 9 characters\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace pack = dayleaf::pack;
  std::string input, output, name;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-o" || a == "--output") && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "-h" || a == "--help") {
      Usage(nullptr);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (input.empty()) {
      input = a;
    } else {
      return Usage("more than one text file given");
    }
  }
  if (input.empty()) return Usage("no text file given");
  if (output.empty()) output = std::filesystem::path(input).stem().string() + ".EXE";

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dayleaf-pack: %s: cannot read: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  pack::Document doc;
  doc.lines = pack::SplitLines(text.str());
  doc.source_name = name.empty() ? pack::SourceNameFor(input) : name;
  for (char& c : doc.source_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  try {
    pack::Bytes exe = pack::BuildExecutable(doc);
    pack::WriteFileAtomically(output, exe);
    std::printf("%s: %zu lines, %zu bytes (viewer %zu, records %zu, room left %zu)\n", output.c_str(),
                doc.lines.size(), exe.size(), pack::ViewerImage().size(),
                exe.size() - 64 - pack::ViewerImage().size(),
                pack::RecordRoom() - pack::RecordBytes(doc));
  } catch (const pack::PackError& e) {
    if (e.line())
      std::fprintf(stderr, "dayleaf-pack: %s:%u: %s\n", input.c_str(), e.line(), e.what());
    else
      std::fprintf(stderr, "dayleaf-pack: %s: %s\n", input.c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dayleaf-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
