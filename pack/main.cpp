// dayleaf-pack: makes a self-displaying DOS executable from a text file.
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "dayleaf/pack.h"

namespace {

namespace pack = dayleaf::pack;

constexpr char kSynopsis[] = "dayleaf-pack TEXT-FILE [-o OUT.EXE] [--name NAME.TXT]";

void PrintUsage() {
  std::fprintf(stderr,
               "usage: %s\n"
               "  Packs TEXT-FILE into a DOS executable that shows it. Each line (ended by LF or\n"
               "  CR LF) becomes one line of the document, its bytes unchanged.\n"
               "  -o OUT.EXE   the executable to write (default: the text file's name with .EXE)\n"
               "  --name NAME  the name of the text copy the viewer writes (default: the text\n"
               "               file's name, upper-cased); a DOS 8.3 name of at most 9 characters\n"
               "  --           ends the options: what follows is the text file, whatever its name\n",
               kSynopsis);
}

// A name or an argument as a line can show it: a control byte it brought in
// shows as '?', so that it cannot break the line.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// One line on standard error.
void Say(const std::string& line) { std::fprintf(stderr, "dayleaf-pack: %s\n", Printable(line).c_str()); }

// Reports a failure in one line.
int Fail(int status, const std::string& line) {
  Say(line);
  return status;
}

// A command line the packer does not understand ends with status 2, as in
// dayleaf-run, so that a script can tell a wrong call from a refused file.
int UsageError(const std::string& why) { return Fail(2, why + " (usage: " + kSynopsis + ")"); }

int Pack(int argc, char** argv) {
  std::string input;
  std::optional<std::string> output, name;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "-h" || a == "--help")) {
      PrintUsage();
      return 0;
    } else if (options && (a == "-o" || a == "--output" || a == "--name")) {
      if (++i == argc) return UsageError("option " + a + " needs a value");
      (a == "--name" ? name : output) = argv[i];
    } else if (options && !a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError("more than one text file given");
    }
  }
  if (input.empty()) return UsageError("no text file given");
  if (output && output->empty()) return Fail(1, "-o is empty; it needs the name of the executable to write");
  if (name && name->empty()) return Fail(1, "--name is empty; it needs the DOS 8.3 name of the text copy");
  if (!output) output = std::filesystem::path(input).stem().string() + ".EXE";

  pack::Document doc;
  doc.source_name = name ? *name : pack::SourceNameFor(input);
  for (char& c : doc.source_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  try {
    // Everything that may refuse the run is checked before the input is
    // opened; the output is begun, and checked by that, before it is read.
    pack::ValidateSourceName(doc.source_name);
    pack::OutputFile out(*output, input);
    doc.lines = pack::ReadLines(input);
    pack::Bytes exe = pack::BuildExecutable(doc);
    out.Commit(exe);
    // A line wider than the screen is drawn as it is; the author is told.
    if (const pack::WideLines wide = pack::FindWideLines(doc); wide.count)
      Say(input + ":" + std::to_string(wide.first) + ": " + std::to_string(wide.width) + " columns wide; on the " +
          std::to_string(pack::kScreenColumns) + "-column screen it runs into the next row (" +
          std::to_string(wide.count) + (wide.count == 1 ? " such line)" : " such lines)"));
    std::printf("%s: %zu lines, %zu bytes (viewer %zu, records %zu, room left %zu)\n",
                Printable(*output).c_str(), doc.lines.size(), exe.size(), pack::ViewerImage().size(),
                exe.size() - 64 - pack::ViewerImage().size(), pack::RecordRoom() - pack::RecordBytes(doc));
  } catch (const pack::PackError& e) {
    return Fail(1, input + (e.line() ? ":" + std::to_string(e.line()) : "") + ": " + e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Pack(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(1, "out of memory");
  } catch (const std::exception& e) {
    return Fail(1, e.what());
  }
}
