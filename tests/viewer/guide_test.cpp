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
  const Statement statements[] = {
      {"it sees a click of the left button while the button is still down: that moves the view one line back",
       [](Viewer& v) {
         v.machine().MousePress(0);
         v.Run();
         EXPECT_EQ(v.TopLine(), 23);
         v.machine().MouseRelease(0);
         v.Run();
       },
       23},
      {"only a click that is over before the program looks shows the next page as PgDn does",
       [](Viewer& v) {
         v.machine().MouseClick(0);
         v.Run();
       },
       48},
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

}  // namespace
}  // namespace viewer_test
