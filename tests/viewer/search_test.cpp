// The search: which lines each kind of search examines, how it folds case,
// the page and row of a hit, the view after a failure, and the highlight
// painted into the attribute bytes of the hit's cells.
#include "prompt_search_helpers.h"

namespace viewer_test {
namespace {

using namespace prompt_search;
using pc::keys::Char;
using pc::keys::Enter;

constexpr int kBeep = -1;      // the search fails
constexpr int kNoSearch = -2;  // a navigation key

struct Step {
  std::vector<pc::Key> keys;
  int hit;       // the hit line, kBeep or kNoSearch
  int top = -1;  // the page afterwards, when the step names it
};

const std::vector<pc::Key> kR = {Char('R')};
const std::vector<pc::Key> kF2 = {pc::keys::F(2)};
const std::vector<pc::Key> kF3 = {pc::keys::F(3)};

Step Hit(std::vector<pc::Key> keys, unsigned line) { return {std::move(keys), static_cast<int>(line)}; }
Step Beep(std::vector<pc::Key> keys, unsigned top) { return {std::move(keys), kBeep, static_cast<int>(top)}; }
Step Nav(pc::Key key, unsigned top) { return {{key}, kNoSearch, static_cast<int>(top)}; }

// NumberedDocument(n) with " key" after the lines in `with_key`.
pack::Document KeyDocument(unsigned n, std::initializer_list<unsigned> with_key) {
  pack::Document doc = NumberedDocument(n);
  for (unsigned i : with_key) doc.lines[i] += " key";
  return doc;
}

// NumberedDocument(n) with chapter headings (a TAB, a blank, the 00h mark
// and the title) on the lines in `headings`.
pack::Document HeadingDocument(unsigned n, std::initializer_list<unsigned> headings) {
  pack::Document doc = NumberedDocument(n);
  for (unsigned i : headings) doc.lines[i] = std::string("\t \0Heading ", 11) + std::to_string(i);
  return doc;
}

struct Script {
  const char* name;
  pack::Document doc;
  std::vector<Step> steps;
};

// Runs the steps and checks each one's outcome: a hit shows its page with
// the hit line on its row and does not beep; a failure beeps once, clears
// the highlight and leaves the named page; a navigation key searches
// nothing.
void RunScript(const Script& s) {
  SCOPED_TRACE(s.name);
  Viewer v(s.doc);
  const unsigned n = static_cast<unsigned>(s.doc.lines.size());
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    unsigned beeps = v.machine().Beeps();
    PressAll(v, step.keys);
    ASSERT_FALSE(v.Ended());
    SearchFields f = ReadSearch(v);
    if (step.hit >= 0) {
      unsigned line = static_cast<unsigned>(step.hit);
      unsigned top = line / 24 * 24;
      EXPECT_EQ(v.machine().Beeps(), beeps) << "expected a hit on line " << line;
      EXPECT_EQ(f.highlight_on, 1u);
      EXPECT_EQ(f.search_from, line) << "the hit line";
      EXPECT_EQ(v.TopLine(), top);
      EXPECT_EQ(f.match_row, line - top);
    } else if (step.hit == kBeep) {
      EXPECT_EQ(v.machine().Beeps(), beeps + 1) << "expected the failure beep; found line " << f.search_from;
      EXPECT_EQ(f.highlight_on, 0u);
      EXPECT_EQ(f.match_row, 0u);
    } else {
      EXPECT_EQ(v.machine().Beeps(), beeps);
      EXPECT_EQ(f.highlight_on, 0u);
    }
    if (step.top >= 0) {
      EXPECT_EQ(v.TopLine(), static_cast<unsigned>(step.top));
    }
    // Whatever the search did, the page drawn is the top line's.
    ASSERT_LT(v.TopLine(), n);
    EXPECT_EQ(v.RowText(0), Displayed(s.doc.lines[v.TopLine()])) << v.Screen();
  }
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Search, LinesThatEachKindOfSearchExamines) {
  const std::vector<pc::Key> find = FindKeys("key");
  const auto doc = [] { return KeyDocument(72, {0, 1, 2, 24, 30, 50, 71}); };
  const Script scripts[] = {
      // From the first page: lines 1 to the end; no wrapped pass.
      {"fresh from top 0",
       doc(),
       {Hit(find, 1), Hit(kR, 2), Hit(kR, 24), Hit(kR, 30), Hit(kR, 50), Hit(kR, 71), Beep(kR, 48)}},
      // From top 1: lines 2 to the end, then the wrapped pass examines line
      // 1, the top line itself. A repeat always examines the first line of
      // its pass, so after the hit on 1 it still finds 2.
      {"fresh from top 1",
       doc(),
       {Nav(pc::keys::Down, 1), Hit(find, 2), Hit(kR, 24), Hit(kR, 30), Hit(kR, 50), Hit(kR, 71), Hit(kR, 1),
        Hit(kR, 2), Beep(kR, 0)}},
      // From top 24: lines 25 to the end, then 1 to 23; line 24 never.
      {"fresh from top 24",
       doc(),
       {Nav(pc::keys::PgDn, 24), Hit(find, 30), Hit(kR, 50), Hit(kR, 71), Hit(kR, 1), Hit(kR, 2), Beep(kR, 0)}},
      // A wrapped pass that an earlier search allowed and never began is
      // still due after a fresh search from top 0: line 1 once more.
      {"fresh from top 0 with a wrap left over",
       doc(),
       {Nav(pc::keys::PgDn, 24), Hit(find, 30), Nav(pc::keys::Home, 0), Hit(find, 1), Hit(kR, 2), Hit(kR, 24),
        Hit(kR, 30), Hit(kR, 50), Hit(kR, 71), Hit(kR, 1), Hit(kR, 2), Beep(kR, 0)}},
      // The wrapped pass goes to the line before the start (23 here)...
      {"repeat wraps to the start line",
       KeyDocument(72, {2, 30, 50}),
       {Nav(pc::keys::PgDn, 24), Hit(find, 30), Hit(kR, 50), Hit(kR, 2), Beep(kR, 0)}},
      // ...unless a command that is no search came between: it cleared
      // search_restart, and the wrapped pass examines line 1 only.
      {"repeat after a navigation key",
       KeyDocument(72, {2, 30, 50}),
       {Nav(pc::keys::PgDn, 24), Hit(find, 30), Nav(pc::keys::PgDn, 48), Hit(kR, 50), Beep(kR, 48)}},
      // After a hit on the last line the repeat's first pass is empty and
      // the wrapped pass follows.
      {"repeat after a hit on the last line",
       KeyDocument(72, {5, 71}),
       {Nav(pc::keys::PgDn, 24), Hit(find, 71), Hit(kR, 5), Beep(kR, 0)}},
      {"text only on the top line, top 24", KeyDocument(72, {24}), {Nav(pc::keys::PgDn, 24), Beep(find, 24)}},
      {"text only on line 0", KeyDocument(72, {0}), {Beep(find, 0), Beep(kR, 0)}},
      {"text on line 1", KeyDocument(72, {1}), {Hit(find, 1), Beep(kR, 0)}},
      {"repeat with no pattern ever typed", KeyDocument(72, {1, 2}), {Beep(kR, 0), Beep({pc::keys::F(8)}, 0)}},
      {"one-line document", KeyDocument(1, {0}), {Beep(find, 0), Beep(kR, 0), Beep(kF2, 0), Beep(kF3, 0)}},
  };
  for (const Script& s : scripts) RunScript(s);
}

TEST(Search, MarkSearchesStartTwoLinesBelowTheLastHit) {
  const std::vector<pc::Key> find_zzz = FindKeys("zzz");
  const auto doc = [] { return HeadingDocument(72, {1, 2, 24, 30, 50, 71}); };
  const Script scripts[] = {
      // F2 starts after x = top + match_row + 1, so a heading right below a
      // hit is skipped; at the end x becomes 0 and the search starts at 1.
      {"F2 again and again",
       doc(),
       {Hit(kF2, 2), Hit(kF2, 24), Hit(kF2, 30), Hit(kF2, 50), Hit(kF2, 71), Hit(kF2, 1), Hit(kF2, 24)}},
      // R after F2 repeats the chapter search from the hit; the wrapped
      // pass ends at x - 1 = 24 here, and a failure after a mark search
      // moves the view up one line.
      {"R after F2 from top 24",
       doc(),
       {Nav(pc::keys::PgDn, 24), Hit(kF2, 30), Hit(kR, 50), Hit(kR, 71), Hit(kR, 1), Hit(kR, 2), Hit(kR, 24),
        Beep(kR, 23)}},
      // R after F2 from top 0: x = 1, so the wrapped pass is line 1 alone.
      {"R after F2 from top 0",
       doc(),
       {Hit(kF2, 2), Hit(kR, 24), Hit(kR, 30), Hit(kR, 50), Hit(kR, 71), Hit(kR, 1), Hit(kR, 2), Beep(kR, 0)}},
      // F3 finds no FFh: the page stays when no hit came before...
      {"F3 with nothing before", doc(), {Beep(kF3, 0), Nav(pc::keys::PgDn, 24), Beep(kF3, 24)}},
      // ...and right after a hit the last hit line becomes the top line.
      {"F3 right after a hit", doc(), {Nav(pc::keys::PgDn, 24), Hit(kF2, 30), Beep(kF3, 30)}},
      // After a hit on the last line x reaches line_count and becomes 0: the
      // failure sends the view to line 0.
      {"F3 after a hit on the last line",
       doc(),
       {Nav(pc::keys::End, 48), Hit(kF2, 50), Hit(kF2, 71), Beep(kF3, 0)}},
      // A failed F after a successful F2 moves the view up one line (from
      // top 0 it stays at 0); the failure clears the mark search, so the
      // next failure keeps the page.
      {"failed F after F2",
       doc(),
       {Nav(pc::keys::PgDn, 24), Hit(kF2, 30), Beep(find_zzz, 23), Beep(find_zzz, 23), Beep(kR, 23)}},
      {"failed F after F2 on the first page", doc(), {Hit(kF2, 2), Beep(find_zzz, 0), Beep(find_zzz, 0)}},
      // From top 24 with no hit F2 looks at 26 to the end, then at 1 to 24:
      // the headings on line 0 and on the line right below the top, 25,
      // it never finds.
      {"F2 never looks at line 0 or the line below the top",
       HeadingDocument(72, {0, 25}),
       {Nav(pc::keys::PgDn, 24), Beep(kF2, 24), Nav(pc::keys::PgDn, 48), Nav(pc::keys::PgUp, 24), Beep(kF2, 24)}},
      // From below a hit on 40 it looks at 42 to the end, then at 1 to 40:
      // the heading on the top line comes after going round.
      {"F2 goes round to the headings above where it began",
       HeadingDocument(72, {0, 24, 25, 40}),
       {Nav(pc::keys::PgDn, 24), Hit(kF2, 40), Hit(kF2, 24), Hit(kF2, 40), Hit(kF2, 24)}},
  };
  for (const Script& s : scripts) RunScript(s);
}

// Hits of a find for `pattern` from top 0 and its repeats, until the beep.
std::vector<unsigned> AllHits(const pack::Document& doc, const std::vector<pc::Key>& search) {
  Viewer v(doc);
  std::vector<unsigned> hits;
  PressAll(v, search);
  while (v.machine().Beeps() == 0 && hits.size() < 20) {
    hits.push_back(ReadSearch(v).search_from);
    v.Press({Char('R')});
  }
  EXPECT_NO_STRAY_WRITES(v);
  return hits;
}

TEST(Search, OnlyTheLettersAToZFold) {
  struct Case {
    const char* name;
    std::vector<pc::Key> search;
    std::vector<std::string> lines;  // lines 1 on; line 0 is a title
    std::vector<unsigned> hits;
  } cases[] = {
      {"capitals find every case", FindKeys("ABC"), {"abc", "ABC", "aBc", "ab c", "xxAbCxx", "ab"}, {1, 2, 3, 5}},
      {"lower case finds every case", FindKeys("abc"), {"abc", "ABC", "aBc", "ab c", "xxAbCxx"}, {1, 2, 3, 5}},
      {"a blank, then capitals", FindKeys(" KEY"), {"a key", "A KEY", "akey", "Key", "x  kEy"}, {1, 2, 5}},
      {"brackets are not letters", FindKeys("["), {"{", "[", "x{[", "\x1B"}, {2, 3}},
      {"grave is not a letter", FindKeys("`"), {"@", "`", "\x60", "\x40"}, {2, 3}},
      {"caret and underscore", FindKeys("^_"), {"~\x7F", "^_", "~_", "^\x7F"}, {2}},
      {"digits", FindKeys("1"), {"\x11", "1", "Q", "q", "\x91", "\xB1"}, {2}},
      {"bytes from 80h on", FindKeys("a"), {"\xE1", "\xC1", "\x81", "\xA1", "A", "\x41"}, {5, 6}},
      {"FFh exactly", kF3, {"plain", "\xFF", "\xDF", "\x7F", "\xBF", "x\xFF"}, {2, 6}},
      {"no hit across two lines", FindKeys("abcd"), {"xxab", "cdxx", "ab", "cd", "abc", "xabcdx"}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"title"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(AllHits(DocumentOf(lines), c.search), c.hits);
  }
}

// The attribute bytes of row r, columns [from, to).
std::string Attrs(const Viewer& v, int r, int from, int to) {
  std::string s;
  for (int c = from; c < to; ++c) s.push_back(static_cast<char>(v.machine().AttrAt(r, c)));
  return s;
}

TEST(Search, HitPageRowAndHighlight) {
  struct Case {
    const char* name;
    unsigned lines;
    unsigned line;  // of the hit
    unsigned top;   // its page
  } cases[] = {{"line 30", 72, 30, 24},
               {"line 23", 72, 23, 0},
               {"line 24", 72, 24, 24},
               {"line 71", 72, 71, 48},
               {"last line of 256 pages", 6144, 6143, 6120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines that read their number, short enough for 6,144 of them.
    std::vector<std::string> lines;
    for (unsigned i = 0; i < c.lines; ++i) lines.push_back(std::to_string(i));
    lines[c.line] += " key";
    Viewer v(DocumentOf(lines));
    PressAll(v, FindKeys("KEY"));
    const int row = static_cast<int>(c.line - c.top);
    const int col = static_cast<int>(lines[c.line].size()) - 3;
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(v.RowText(0), lines[c.top]);
    EXPECT_EQ(v.RowText(row), lines[c.line]);
    EXPECT_EQ(v.Row(row, col, col + 3), "key");
    // The three cells of the hit take the status colours; only they do.
    EXPECT_EQ(Attrs(v, row, col, col + 3), "\x4E\x4E\x4E");
    EXPECT_EQ(Attrs(v, row, 0, col), std::string(static_cast<std::size_t>(col), '\x1F'));
    EXPECT_EQ(Attrs(v, row, col + 3, 80), std::string(static_cast<std::size_t>(77 - col), '\x1F'));
    for (int r = 0; r < 24; ++r)
      if (r != row) {
        EXPECT_EQ(Attrs(v, r, 0, 80), std::string(80, '\x1F')) << "row " << r;
      }
    EXPECT_EQ(v.machine().CursorRow(), row);
    EXPECT_EQ(v.machine().CursorCol(), col);
    // The next command that is no search ends the highlight: the page
    // drawn after it has no highlighted cell.
    v.Press({pc::keys::Down});
    v.Press({pc::keys::Up});
    EXPECT_EQ(v.TopLine(), c.top);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(Attrs(v, r, 0, 80), std::string(80, '\x1F')) << "row " << r;
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Search, ChapterSearchFindsEveryHeadingAndWrapsToTheFirst) {
  Viewer v(HeadingDocument(72, {4, 30, 50}));
  struct Hop {
    unsigned line, top;
  } hops[] = {{4, 0}, {30, 24}, {50, 48}, {4, 0}, {30, 24}};
  for (const Hop& h : hops) {
    SCOPED_TRACE("heading on line " + std::to_string(h.line));
    v.Press({pc::keys::F(2)});
    const int row = static_cast<int>(h.line - h.top);
    EXPECT_EQ(v.TopLine(), h.top);
    EXPECT_EQ(ReadSearch(v).search_from, h.line);
    // One cell, the mark's own, after the TAB's eight cells and the blank.
    EXPECT_EQ(v.machine().CharAt(row, 9), 0x00);
    EXPECT_EQ(v.Row(row, 10, 17), "Heading");
    EXPECT_EQ(Attrs(v, row, 7, 12), "\x1F\x1F\x4E\x1F\x1F");
    EXPECT_EQ(ReadSearch(v).match_column, 9u);
  }
  EXPECT_EQ(v.machine().Beeps(), 0u);
  EXPECT_NO_STRAY_WRITES(v);
}

struct Painted {
  const char* name;
  std::string line;  // line 3 of a NumberedDocument(30), or 23 when on_last_row
  std::string pattern;
  pc::MachineConfig config;
  std::uint8_t status_attr;
  std::vector<std::pair<int, int>> cells;  // painted, in order
  std::uint8_t attr;                       // of the painted cells
  bool on_last_row = false;
};

pc::MachineConfig With(pc::Adapter adapter, const char* args = "") {
  pc::MachineConfig c;
  c.adapter = adapter;
  c.args = args;
  return c;
}

TEST(Search, HighlightCellsAndColours) {
  const pc::Adapter colour = pc::Adapter::Colour, mono = pc::Adapter::Monochrome;
  const Painted cases[] = {
      {"after a TAB and two blanks", "\t  key", "key", With(colour), 0x4E, {{3, 10}, {3, 11}, {3, 12}}, 0x4E},
      // Each marker byte before the hit takes no cell.
      {"after marker bytes",
       "\xE0" "ab\xE0 \xE1" "key\xE1",
       "key",
       With(colour),
       0x4E,
       {{3, 3}, {3, 4}, {3, 5}},
       0x4E},
      {"across column 79", std::string(78, 'x') + "key", "key", With(colour), 0x4E, {{3, 78}, {3, 79}, {4, 0}},
       0x4E},
      {"across column 79 of row 23 into the status row",
       std::string(78, 'x') + "key",
       "key",
       With(colour),
       0x40,
       {{23, 78}, {23, 79}, {24, 0}},
       0x48,
       true},
      {"status colours lacking bright", "plain key", "key", With(colour), 0x40, {{3, 6}, {3, 7}, {3, 8}}, 0x48},
      {"status colours with bright set", "plain key", "key", With(colour), 0x2C, {{3, 6}, {3, 7}, {3, 8}}, 0x2C},
      {"monochrome", "plain key", "key", With(mono), 0x4E, {{3, 6}, {3, 7}, {3, 8}}, 0xF0},
      // Through standard output a marker byte takes a cell on screen, but
      // the painted cells still count it as none.
      {"standard output", "\xE0 key", "key", With(colour, "/s"), 0x4E, {{3, 1}, {3, 2}, {3, 3}}, 0x4E},
      {"standard output, TAB", "\tkey", "key", With(colour, "/s"), 0x4E, {{3, 8}, {3, 9}, {3, 10}}, 0x4E},
      {"standard output, monochrome", "plain key", "key", With(mono, "/s"), 0x4E, {{3, 6}, {3, 7}, {3, 8}}, 0xF0},
      {"retrace waits (/c)", "plain key", "key", With(colour, "/c"), 0x4E, {{3, 6}, {3, 7}, {3, 8}}, 0x4E},
  };
  for (const Painted& c : cases) {
    SCOPED_TRACE(c.name);
    pack::Document doc = NumberedDocument(30);
    doc.header.status_attr = c.status_attr;
    doc.lines[c.on_last_row ? 23 : 3] = c.line;
    Viewer v(doc, c.config);
    std::string before_chars;
    for (int i = 0; i < 2000; ++i) before_chars.push_back(static_cast<char>(v.machine().ScreenCells()[2 * i]));
    PressAll(v, FindKeys(c.pattern));
    ASSERT_EQ(ReadSearch(v).highlight_on, 1u);
    EXPECT_EQ(v.machine().Beeps(), 0u);
    std::vector<std::pair<int, int>> painted;
    for (int r = 0; r < 25; ++r)
      for (int col = 0; col < 80; ++col)
        if (v.machine().AttrAt(r, col) == c.attr && (r < 24 || c.attr != c.status_attr)) painted.push_back({r, col});
    EXPECT_EQ(painted, c.cells) << v.Screen();
    // The characters are not touched: the search drew the same page again.
    std::string after_chars;
    for (int i = 0; i < 2000; ++i) after_chars.push_back(static_cast<char>(v.machine().ScreenCells()[2 * i]));
    EXPECT_EQ(after_chars, before_chars);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// A hit that lies wholly after the last cell of the screen paints nothing:
// no cell past row 24, column 79 is written.
TEST(Search, HighlightStopsAtTheEndOfTheScreen) {
  pack::Document doc = NumberedDocument(30);
  doc.header.status_attr = 0x30;  // the hit would take 38h
  doc.lines[23] = std::string(236, 'x') + "key";
  Viewer v(doc);
  v.machine().EnableTrace(true);
  PressAll(v, FindKeys("key"));
  ASSERT_EQ(ReadSearch(v).highlight_on, 1u);
  ASSERT_EQ(ReadSearch(v).match_column, 236u);
  for (const pc::TraceEvent& e : v.machine().Trace())
    if (e.kind == pc::TraceEvent::Kind::VideoWrite) {
      ASSERT_LT(e.a, 0x8000u + 4000) << "value " << e.b;
    }
  const std::uint8_t* video = v.machine().VideoMemory(pc::Adapter::Colour);
  for (unsigned i = 1; i < 0x8000; i += 2) ASSERT_NE(video[i], 0x38) << "attribute byte at " << i;
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
