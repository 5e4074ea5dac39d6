/*
 * Turns a list of operations into a runnable 16-bit executable and reads back what each operation
 * did. The builders fill in registers, ServiceExecutable writes them into the script table of a
 * prebuilt image, and the ServiceProbe constructor loads the result into its own machine. After
 * Run or RunToEnd, the readers decode the tables the program left in its memory, so they mean
 * something only once it has run. The document probe is built the same way, but takes line records
 * appended to its image instead of a script.
 */
#include "probe.h"

#include <cstring>
#include <random>

#include "dayleaf/pack.h"
#include "pc_probe_document_layout.h"
#include "pc_probe_services_layout.h"

namespace pc_probe_services {
extern const std::uint8_t kImage[];
extern const std::size_t kImageSize;
}  // namespace pc_probe_services
namespace pc_probe_document {
extern const std::uint8_t kImage[];
extern const std::size_t kImageSize;
}  // namespace pc_probe_document

namespace probe {

namespace layout = pc_probe_services::layout;

namespace {
// These sizes mirror the packed tables in the probe program: 24 slots, 2 + 28 = 30 bytes per
// operation, 28 + 10 = 38 bytes per result. A change on one side must be made on the other, or
// slots are read at the wrong offsets.
constexpr int kMaxOps = 24;
constexpr std::size_t kOpSize = 2 + 7 * 4;
constexpr std::size_t kResultSize = 7 * 4 + 5 * 2;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The cast keeps a top byte of 80h or more from being shifted into the sign bit of an int.
std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Keeps the sentinel's upper half, so Low(0xA1A10000, 0x4C00) gives 0xA1A14C00.
std::uint32_t Low(std::uint32_t sentinel, std::uint16_t v) { return (sentinel & 0xFFFF0000u) | v; }

Regs ReadRegs(const std::uint8_t* p) {
  Regs r;
  r.eax = Get32(p);
  r.ebx = Get32(p + 4);
  r.ecx = Get32(p + 8);
  r.edx = Get32(p + 12);
  r.esi = Get32(p + 16);
  r.edi = Get32(p + 20);
  r.ebp = Get32(p + 24);
  return r;
}
}  // namespace

// The probe has code for vectors 03h, 10h, 11h, 16h, 21h and 33h. Any other runs nothing, yet
// still counts as done with its registers as given.
Op Int(std::uint8_t vector, std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  Op op;
  op.kind = kInt;
  op.vector = vector;
  op.in.eax = Low(op.in.eax, ax);
  op.in.ebx = Low(op.in.ebx, bx);
  op.in.ecx = Low(op.in.ecx, cx);
  op.in.edx = Low(op.in.edx, dx);
  return op;
}
Op In(std::uint16_t port) {
  Op op;
  op.kind = kIn;
  op.in.edx = Low(op.in.edx, port);
  return op;
}
Op Out(std::uint16_t port, std::uint8_t value) {
  Op op;
  op.kind = kOut;
  op.in.edx = Low(op.in.edx, port);
  op.in.eax = Low(op.in.eax, value);
  return op;
}
// EBX is replaced whole because kOwn is bit 16, which a 16-bit half could not carry. EDX is
// replaced too, since the probe addresses through all of it and a sentinel's upper half would
// point past 64 KB. Size 2 stores AX; any other size stores AL alone.
Op Store(std::uint32_t segment, std::uint16_t offset, std::uint16_t value, int size) {
  Op op;
  op.kind = kStore;
  op.in.ebx = segment;
  op.in.edx = offset;
  op.in.eax = value;
  op.in.ecx = static_cast<std::uint32_t>(size);
  return op;
}
Op Load(std::uint32_t segment, std::uint16_t offset) {
  Op op;
  op.kind = kLoad;
  op.in.ebx = segment;
  op.in.edx = offset;
  return op;
}
// The probe counts CX down after each byte, so a count of 0 copies 65536 bytes, not none.
Op Copy(std::uint32_t segment, std::uint16_t from, std::uint16_t to_own, std::uint16_t count) {
  Op op;
  op.kind = kCopy;
  op.in.ebx = segment;
  op.in.esi = from;
  op.in.edi = to_own;
  op.in.ecx = count;
  return op;
}
Op RetraceThenCell(std::uint16_t offset, std::uint16_t cell) {
  Op op;
  op.kind = kRetraceCell;
  op.in.edx = offset;
  op.in.ebx = cell;
  return op;
}
// The count is decremented before it is tested, so 0 means 2^32 turns.
Op Spin(std::uint32_t turns) {
  Op op;
  op.kind = kSpin;
  op.in.ecx = turns;
  return op;
}
// The probe clears CX itself just before dividing, so the divisor needs no setting here.
Op Divide0() {
  Op op;
  op.kind = kDivide0;
  op.in.eax = 1234;
  op.in.edx = 0;
  return op;
}
Op BadOpcode() {
  Op op;
  op.kind = kBadOpcode;
  return op;
}

pc::Bytes ServiceExecutable(const std::vector<Op>& ops, const std::string& buffer) {
  if (ops.size() > kMaxOps) throw std::invalid_argument("too many probe operations");
  if (buffer.size() > 256) throw std::invalid_argument("probe buffer holds 256 bytes");
  pc::Bytes image(pc_probe_services::kImage, pc_probe_services::kImage + pc_probe_services::kImageSize);
  // Layout offsets count from the segment start, while the image begins at 100h, behind the
  // program segment prefix.
  std::uint8_t* script = image.data() + (layout::probe_script - 0x100);
  // Zeroed slots have kind kEnd, which stops the probe after the last operation. A full script of
  // 24 ends by the loop bound instead.
  std::memset(script, 0, kMaxOps * kOpSize);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::uint8_t* p = script + i * kOpSize;
    p[0] = ops[i].kind;
    p[1] = ops[i].vector;
    const Regs& r = ops[i].in;
    std::uint32_t v[7] = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp};
    for (int k = 0; k < 7; ++k) Put32(p + 2 + 4 * k, v[k]);
  }
  // No terminator is added, and bytes beyond the text keep what the image holds there.
  std::memcpy(image.data() + (layout::probe_buffer - 0x100), buffer.data(), buffer.size());
  return dayleaf::pack::WrapImage(image);
}

ServiceProbe::ServiceProbe(std::vector<Op> ops, pc::MachineConfig config, const std::string& buffer)
    : ops_(std::move(ops)) {
  // A caller's own ranges replace these defaults entirely. The last range runs from the image's
  // end to the top of the segment, where the stack lies. ImageEnd can be called here because it
  // does not use the machine, which is not yet created.
  if (!config.writable)
    config.writable = std::vector<pc::OffsetRange>{
        {layout::data_start, layout::data_end}, {0x80, 0x100}, {ImageEnd(), 0x10000}};
  machine_ = std::make_unique<pc::Machine>(config);
  machine_->Load(ServiceExecutable(ops_, buffer));
}

pc::RunResult ServiceProbe::Run(std::uint64_t budget) { return machine_->Run(budget); }

// A failed ASSERT returns from this function only, so the calling test goes on.
void ServiceProbe::RunToEnd() {
  pc::RunResult r = Run();
  ASSERT_EQ(r.end, pc::End::Exited) << r.message << "\n" << pc::ScreenText(*machine_);
  ASSERT_EQ(r.exit_code, 0x42);
  ASSERT_EQ(Done(), static_cast<int>(ops_.size()));
  EXPECT_TRUE(machine_->Violations().empty()) << pc::Describe(machine_->Violations());
}

// The probe raises this count after storing each result. If operation 3 faults or exhausts the
// budget, the count stays at 3 and results 0 to 2 are valid.
int ServiceProbe::Done() const { return machine_->ProgramWord(static_cast<std::uint16_t>(layout::probe_done)); }

// Requires i to be below Done(). Result 2, for example, starts 76 bytes into the table, with the
// flags and segment words behind its 28 register bytes.
Result ServiceProbe::At(int i) const {
  pc::Bytes b = machine_->ProgramBytes(static_cast<std::uint16_t>(layout::probe_results + i * kResultSize), kResultSize);
  Result r;
  r.regs = ReadRegs(b.data());
  r.flags = Get16(b.data() + 28);
  r.ds = Get16(b.data() + 30);
  r.es = Get16(b.data() + 32);
  r.ss = Get16(b.data() + 34);
  r.sp = Get16(b.data() + 36);
  return r;
}

Regs ServiceProbe::Entry() const {
  return ReadRegs(machine_->ProgramBytes(static_cast<std::uint16_t>(layout::probe_entry), 28).data());
}

std::vector<std::uint16_t> ServiceProbe::EntrySegs() const {
  pc::Bytes b = machine_->ProgramBytes(static_cast<std::uint16_t>(layout::probe_entry_segs), 12);
  std::vector<std::uint16_t> v;
  for (int i = 0; i < 6; ++i) v.push_back(Get16(b.data() + 2 * i));
  return v;
}

std::uint16_t BufferOffset() { return static_cast<std::uint16_t>(layout::probe_buffer); }
std::uint16_t ServiceProbe::Buffer() const { return BufferOffset(); }
std::vector<std::uint8_t> ServiceProbe::BufferBytes(std::size_t n) const { return machine_->ProgramBytes(Buffer(), n); }
std::uint16_t ServiceProbe::CodeStart() const { return static_cast<std::uint16_t>(layout::code_start); }
std::uint16_t ServiceProbe::ImageEnd() const {
  return static_cast<std::uint16_t>(0x100 + pc_probe_services::kImageSize);
}

// Compares under a mask: all 32 bits by default, the upper half if the register may change, all
// but AL for kAL. With kAL, 0xA1A10900 may become 0xA1A10941 but not 0xA1A11900. kAX takes
// precedence over kAL.
void ServiceProbe::ExpectKept(int i, unsigned changes) const {
  Result r = At(i);
  const Regs& in = ops_[i].in;
  auto check = [&](const char* name, std::uint32_t got, std::uint32_t want, unsigned bit, bool al_only = false) {
    std::uint32_t mask = 0xFFFFFFFFu;
    if (changes & bit) mask = 0xFFFF0000u;
    if (al_only) mask = 0xFFFFFF00u;
    EXPECT_EQ(got & mask, want & mask) << "operation " << i << " changed " << name;
  };
  check("EAX", r.regs.eax, in.eax, kAX, (changes & kAL) && !(changes & kAX));
  check("EBX", r.regs.ebx, in.ebx, kBX);
  check("ECX", r.regs.ecx, in.ecx, kCX);
  check("EDX", r.regs.edx, in.edx, kDX);
  check("ESI", r.regs.esi, in.esi, 0);
  check("EDI", r.regs.edi, in.edi, 0);
  check("EBP", r.regs.ebp, in.ebp, 0);
  std::uint16_t psp = machine_->PspSegment();
  EXPECT_EQ(r.ds, psp) << "operation " << i << " changed DS";
  EXPECT_EQ(r.es, psp) << "operation " << i << " changed ES";
  EXPECT_EQ(r.ss, psp) << "operation " << i << " changed SS";
  // Operation 0 supplies the reference SP, as the inputs hold none.
  EXPECT_EQ(r.sp, At(0).sp) << "operation " << i << " changed SP";
}

// ---- Document probe ----

pc::Bytes DocumentExecutable(const std::vector<std::string>& lines) {
  pc::Bytes image(pc_probe_document::kImage, pc_probe_document::kImage + pc_probe_document::kImageSize);
  // The probe finds its records at a fixed offset, so the first one appended must land exactly
  // there.
  if (image.size() + 0x100 != pc_probe_document::layout::records)
    throw std::logic_error("document probe: records do not follow the image");
  for (const std::string& l : lines) {
    if (l.size() > 255) throw std::invalid_argument("record longer than 255 bytes");
    // Each record is a length byte followed by its text: "ab" becomes 02 61 62. This is why a line
    // is limited to 255 bytes.
    image.push_back(static_cast<std::uint8_t>(l.size()));
    image.insert(image.end(), l.begin(), l.end());
  }
  // The line count goes in low byte first, so 300 lines give 2C 01. The probe reports on the first
  // 40 at most.
  image[3] = static_cast<std::uint8_t>(lines.size());
  image[4] = static_cast<std::uint8_t>(lines.size() >> 8);
  return dayleaf::pack::WrapImage(image);
}
std::uint16_t DocumentRecordsOffset() { return static_cast<std::uint16_t>(pc_probe_document::layout::records); }
std::uint16_t DocumentLinesOffset() { return static_cast<std::uint16_t>(pc_probe_document::layout::probe_lines); }
std::uint16_t DocumentCountOffset() { return static_cast<std::uint16_t>(pc_probe_document::layout::probe_count); }
std::uint16_t DocumentDataStart() { return static_cast<std::uint16_t>(pc_probe_document::layout::data_start); }
std::uint16_t DocumentDataEnd() { return static_cast<std::uint16_t>(pc_probe_document::layout::data_end); }

}  // namespace probe
