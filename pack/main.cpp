// dayleaf-pack: makes a self-displaying DOS executable from a text file.
#include <cctype>
#include <csignal>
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
               "               file's name, upper-cased); a DOS 8.3 name of at most 9 characters\n",
               kSynopsis);
}

// Reports a failure in one line; a control byte that a file name or an
// argument brought in shows as '?', so that it cannot break the line.
int Fail(int status, std::string line) {
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::fprintf(stderr, "dayleaf-pack: %s\n", line.c_str());
  return status;
}

// A command line the packer does not understand ends with status 2, as in
// dayleaf-run, so that a script can tell a wrong call from a refused file.
int UsageError(const std::string& why) { return Fail(2, why + " (usage: " + kSynopsis + ")"); }

int Pack(int argc, char** argv) {
  std::string input;
  std::optional<std::string> output, name;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      PrintUsage();
      return 0;
    }
    if (a == "-o" || a == "--output" || a == "--name") {
      if (++i == argc) return UsageError("option " + a + " needs a value");
      (a == "--name" ? name : output) = argv[i];
    } else if (!a.empty() && a[0] == '-') {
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
    // read, and all of it before the output is touched.
    pack::ValidateSourceName(doc.source_name);
    pack::CheckOutput(*output, input);
    doc.lines = pack::ReadLines(input);
    pack::Bytes exe = pack::BuildExecutable(doc);
    pack::WriteFileAtomically(*output, exe);
    std::printf("%s: %zu lines, %zu bytes (viewer %zu, records %zu, room left %zu)\n", output->c_str(),
                doc.lines.size(), exe.size(), pack::ViewerImage().size(),
                exe.size() - 64 - pack::ViewerImage().size(), pack::RecordRoom() - pack::RecordBytes(doc));
  } catch (const pack::PackError& e) {
    return Fail(1, input + (e.line() ? ":" + std::to_string(e.line()) : "") + ": " + e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write then fails with an error that is
  // reported, instead of ending the packer with its temporary file left.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Pack(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(1, "out of memory");
  } catch (const std::exception& e) {
    return Fail(1, e.what());
  }
}
