// What samples/GUIDE.TXT tells its reader, tried on the sample as the build
// packed it: each case quotes the guide and does what it says.
#include <fstream>
#include <functional>
#include <iterator>

#include "prompt_search_helpers.h"

namespace viewer_test {
namespace {

using namespace prompt_search;
using pc::keys::Char;

pack::Bytes GuideExecutable() {
  std::ifstream in(DAYLEAF_GUIDE_EXE, std::ios::binary);
  return pack::Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::string>& GuideLines() {
  static const std::vector<std::string> lines = pack::ReadLines(DAYLEAF_GUIDE_TXT);
  return lines;
}

// The lines of the chapter headings (the ones holding 00h), in order.
std::vector<unsigned> Headings() {
  std::vector<unsigned> at;
  for (unsigned i = 0; i < GuideLines().size(); ++i)
    if (GuideLines()[i].find('\0') != std::string::npos) at.push_back(i);
  return at;
}

// The one line of the guide that holds text.
unsigned OnlyLineWith(const std::string& text) {
  std::vector<unsigned> at;
  for (unsigned i = 0; i < GuideLines().size(); ++i)
    if (GuideLines()[i].find(text) != std::string::npos) at.push_back(i);
  EXPECT_EQ(at.size(), 1u) << "\"" << text << "\" is in the guide once";
  return at.empty() ? 0 : at[0];
}

unsigned PageOf(unsigned line) { return line / 24 * 24; }

::testing::AssertionResult ShowsGuideFrom(const Viewer& v, unsigned top) {
  for (unsigned r = 0; r < 24; ++r) {
    const std::string want = top + r < GuideLines().size() ? Displayed(GuideLines()[top + r]) : "";
    if (v.RowText(static_cast<int>(r)) != want)
      return ::testing::AssertionFailure() << "row " << r << " is not \"" << want << "\"\n" << v.Screen();
  }
  return ::testing::AssertionSuccess();
}

constexpr int kEnded = -1;

// Steps that move the mouse down by dy mickeys (up when negative), or click
// a button (0 the left, 1 the right), and run the viewer to its next wait.
std::function<void(Viewer&)> MouseMove(int dy) {
  return [dy](Viewer& v) {
    v.machine().MouseMove(0, dy);
    v.Run();
  };
}
std::function<void(Viewer&)> MouseClick(int button) {
  return [button](Viewer& v) {
    v.machine().MouseClick(button);
    v.Run();
  };
}

struct Statement {
  const char* says;                   // the guide's words
  std::function<void(Viewer&)> does;  // from the second page (top line 24)
  int top;                            // the page afterwards, or kEnded
  unsigned beeps = 0;
};

TEST(Guide, WhatItSaysIsWhatTheViewerDoes) {
  const std::vector<unsigned> headings = Headings();
  ASSERT_GE(headings.size(), 3u);
  ASSERT_GT(headings[1], 24u + 1) << "the second page starts above the second chapter";
  const unsigned twenty_four = OnlyLineWith("twenty-four");
  ASSERT_LT(twenty_four, 24u) << "on the first page";
  const unsigned n = static_cast<unsigned>(GuideLines().size());
  ASSERT_GT(n % 24, 0u) << "the last page is short";
  ASSERT_LT(n % 24, 23u) << "the last page is short";
  const unsigned last_page = (n - 1) / 24 + 1;
  ASSERT_LT(last_page, 10u) << "one digit names it";
  const auto to_last_page = [last_page](Viewer& v) {
    v.Type("0" + std::to_string(last_page) + "\r");
    EXPECT_EQ(v.TopLine(), (last_page - 1) * 24);
  };
  const unsigned retrace = OnlyLineWith("vertical retrace");
  ASSERT_GE(retrace, 48u) << "past the second page";
  const Statement statements[] = {
      {"PgDn shows the next page", [](Viewer& v) { v.Press({pc::keys::PgDn}); }, 48},
      {"PgUp the page before it", [](Viewer& v) { v.Press({pc::keys::PgUp}); }, 0},
      {"the Down arrow moves the view one line further", [](Viewer& v) { v.Press({pc::keys::Down}); }, 25},
      {"the Up arrow one line back", [](Viewer& v) { v.Press({pc::keys::Up}); }, 23},
      {"Home goes to the first page", [](Viewer& v) { v.Press({pc::keys::Home}); }, 0},
      {"End shows the last 24 lines", [](Viewer& v) { v.Press({pc::keys::End}); }, static_cast<int>(n - 24)},
      {"on the last page PgDn draws the same page again",
       [](Viewer& v) { v.Press({pc::keys::End, pc::keys::PgDn}); }, static_cast<int>(n - 24)},
      {"Down moves the view until its last 23 lines are on the screen",
       [](Viewer& v) { v.Press({pc::keys::End, pc::keys::Down, pc::keys::Down}); }, static_cast<int>(n - 23)},
      {"on a page that reaches the end of the document, Down shows its last 23 lines",
       [&](Viewer& v) {
         to_last_page(v);
         v.Press({pc::keys::Down});
       },
       static_cast<int>(n - 23)},
      {"and PgUp the 24 lines before its last 24",
       [&](Viewer& v) {
         to_last_page(v);
         v.Press({pc::keys::PgUp});
       },
       static_cast<int>(n - 48)},
      {"Press Esc to leave", [](Viewer& v) { v.Press({pc::keys::Esc}); }, kEnded},
      {"it sees a click of the left button while the button is still down: that moves the view one line back",
       [](Viewer& v) {
         v.machine().MousePress(0);
         v.Run();
         EXPECT_EQ(v.TopLine(), 23);
         v.machine().MouseRelease(0);
         v.Run();
       },
       23},
      {"only a click that is over before the program looks shows the next page as PgDn does", MouseClick(0), 48},
      {"0, 3 and Enter show page 3",
       [](Viewer& v) {
         v.Press({Char('0')});
         EXPECT_EQ(v.Row(24, 44, 54), " Page:    ") << "the opening digit is not shown";
         v.Press({Char('3')});
         EXPECT_EQ(v.Row(24, 44, 54), " Page: 3  ") << "the digit typed is";
         v.Press({pc::keys::Enter});
       },
       48},
      {"0, 0, 0 and 3 show page 3 too", [](Viewer& v) { v.Type("0003"); }, 48},
      {"Esc at the page prompt leaves the page as it was", [](Viewer& v) { v.Type("51\x1B"); }, 24},
      {"Backspace takes back the last digit typed", [](Viewer& v) { v.Type("05\b3\r"); }, 48},
      {"type up to twelve characters: the twelfth starts the search by itself",
       [](Viewer& v) { PressAll(v, FindKeys("vertical ret", {})); }, static_cast<int>(PageOf(retrace))},
      {"Esc starts it as Enter does",
       [](Viewer& v) { PressAll(v, FindKeys("vertical", {pc::keys::Esc})); }, static_cast<int>(PageOf(retrace))},
      {"a search begun below the first page goes on from the top once it has passed the end",
       [](Viewer& v) { PressAll(v, FindKeys("TWENTY-FOUR")); }, static_cast<int>(PageOf(twenty_four))},
      {"a search that finds nothing beeps; the page stays where it was",
       [](Viewer& v) { PressAll(v, FindKeys("no such text")); }, 24, 1},
      {"except after F2, when it may move a line up",
       [](Viewer& v) {
         v.Press({pc::keys::F(2)});
         PressAll(v, FindKeys("no such text"));
       },
       static_cast<int>(PageOf(headings[1])) - 1, 1},
      {"after the last chapter F2 goes back to the first",
       [&](Viewer& v) {
         for (std::size_t k = 1; k < headings.size(); ++k) {
           v.Press({pc::keys::F(2)});
           EXPECT_EQ(v.TopLine(), PageOf(headings[k])) << "chapter " << k + 1;
         }
         v.Press({pc::keys::F(2)});
       },
       static_cast<int>(PageOf(headings[0]))},
      {"a brisk movement of the mouse down does what the Down arrow does", MouseMove(16), 25},
      {"a brisk movement up does what the Up arrow does", MouseMove(-16), 23},
      {"a slow one does nothing", MouseMove(10), 24},
      {"the right button stands for Esc: it leaves the program", MouseClick(1), kEnded},
      {"F1 opens the help box; Esc closes it and brings the page back",
       [](Viewer& v) {
         v.Press({pc::keys::F(1)});
         EXPECT_NE(v.Row(1).find("Help for"), std::string::npos) << "the help box in the upper left\n" << v.Screen();
         v.Press({pc::keys::Esc});
       },
       24},
      {"or the right button closes it",
       [](Viewer& v) {
         v.Press({pc::keys::F(1)});
         v.machine().MouseClick(1);
         v.Run();
       },
       24},
      {"Alt-H: N brings the page back", [](Viewer& v) { v.Press({pc::keys::AltH, Char('N')}); }, 24},
      {"Alt-H: Esc brings the page back", [](Viewer& v) { v.Press({pc::keys::AltH, pc::keys::Esc}); }, 24},
      {"Alt-F: N brings the page back", [](Viewer& v) { v.Press({pc::keys::AltF, Char('N')}); }, 24},
      {"Alt-F: Esc leaves the program", [](Viewer& v) { v.Press({pc::keys::AltF, pc::keys::Esc}); }, kEnded},
  };
  const pack::Bytes exe = GuideExecutable();
  for (const Statement& s : statements) {
    SCOPED_TRACE(s.says);
    TempDir dir;
    pc::MachineConfig config;
    config.file_dir = dir.path();
    Viewer v(exe, config);
    v.Press({pc::keys::PgDn});
    ASSERT_TRUE(ShowsGuideFrom(v, 24));
    s.does(v);
    if (s.top == kEnded) {
      EXPECT_TRUE(v.Ended());
    } else {
      EXPECT_FALSE(v.Ended());
      EXPECT_EQ(v.TopLine(), s.top);
      EXPECT_TRUE(ShowsGuideFrom(v, static_cast<unsigned>(s.top)));
    }
    EXPECT_EQ(v.machine().Beeps(), s.beeps);
    EXPECT_TRUE(v.machine().PrinterBytes().empty());
    EXPECT_TRUE(v.machine().CreatedFiles().empty());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// The guide's lines with CR LF after each, TABs as eight blanks or raw.
std::string GuideWritten(bool tabs_expanded) {
  std::string s;
  for (const std::string& line : GuideLines()) {
    for (char c : line) s += c == '\t' && tabs_expanded ? std::string(8, ' ') : std::string(1, c);
    s += "\r\n";
  }
  return s;
}

// What the guide says the printer and the text copy receive, and how each
// way of writing the document ends.
TEST(Guide, WhatItSaysTheCopyAndThePrintoutHold) {
  struct Case {
    const char* says;
    const char* args;
    std::vector<pc::Key> keys;  // from the first page (or the /h question)
    std::string printed;
    std::string copied;  // into GUIDE.TXT, the name of the text it was made from
    bool ends;           // or shows the first page again
  } cases[] = {
      {"Alt-H: answer Y to print, and the page comes back when it is done", "", {pc::keys::AltH, Char('Y')},
       GuideWritten(true), "", false},
      {"Alt-F: when you answer Y, writes its lines as they are, except that tabs become eight blanks and "
       "every line ends in CR LF",
       "", {pc::keys::AltF, Char('Y')}, "", GuideWritten(true), false},
      {"/h on Y prints each line with its bytes as they are, tabs too, and CR LF after it, then two form "
       "feeds; then it ends",
       "/h", {Char('Y')}, GuideWritten(false) + "\f\f", "", true},
      {"/h ends whatever the answer", "/h", {Char('N')}, "", "", true},
  };
  const pack::Bytes exe = GuideExecutable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    pc::MachineConfig config;
    config.file_dir = dir.path();
    config.args = c.args;
    Viewer v(exe, config);
    ASSERT_FALSE(v.Ended());
    PressAll(v, c.keys);
    EXPECT_EQ(v.Ended(), c.ends);
    if (!c.ends) {
      EXPECT_EQ(v.TopLine(), 0);
      EXPECT_TRUE(ShowsGuideFrom(v, 0));
    }
    EXPECT_EQ(v.machine().PrinterBytes(), c.printed);
    if (c.copied.empty()) {
      EXPECT_TRUE(v.machine().CreatedFiles().empty());
    } else {
      const pack::Bytes copy = v.machine().FileOnHost("GUIDE.TXT");
      EXPECT_TRUE(std::string(copy.begin(), copy.end()) == c.copied) << "the copy differs";
    }
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// /p: every key shows the next page, the key after the last page ends the
// program, and Esc ends it on any page.
TEST(Guide, WhatItSaysOfThePauseMode) {
  const unsigned n = static_cast<unsigned>(GuideLines().size());
  pc::MachineConfig config;
  config.args = "/p";
  const pack::Bytes exe = GuideExecutable();
  {
    Viewer v(exe, config);
    const pc::Key keys[] = {Char('x'), pc::keys::PgUp, pc::keys::Up, Char('0'), pc::keys::F(2)};
    for (unsigned top = 24, k = 0; top < n; top += 24, ++k) {
      v.Press({keys[k % std::size(keys)]});
      ASSERT_FALSE(v.Ended());
      EXPECT_EQ(v.TopLine(), top);
    }
    v.Press({Char('x')});
    EXPECT_TRUE(v.Ended()) << "the key after the last page";
  }
  Viewer v(exe, config);
  v.Press({pc::keys::PgDn});
  ASSERT_EQ(v.TopLine(), 24);
  v.Press({pc::keys::Esc});
  EXPECT_TRUE(v.Ended()) << "Esc on the second page";
}

}  // namespace
}  // namespace viewer_test
