// The help box: F1 frames the key list over the upper left of the page,
// drops every input but ESC-like codes, and gives the same page back.
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace viewer_test {
namespace {

using pc::keys::Char;

constexpr std::uint8_t kMarker3Attr = 0x3C;  // not the shipped 07h, so it stands out

std::string Cells(const Viewer& v) { return std::string(reinterpret_cast<const char*>(v.machine().ScreenCells()), 4000); }

// The sixteen 39-character lines of the box, as the user sees them.
std::vector<std::string> BoxLines() {
  auto h = [](int n) { return std::string(static_cast<std::size_t>(n), '\xC4'); };
  auto framed = [](const std::string& text) { return "\xB3" + text + "\xB3"; };
  std::vector<std::string> lines = {
      "\xDA" + h(13) + " ESC: Return " + h(11) + "\xBF",
      framed("    Help for Quillane" + std::string(16, ' ')),
      "\xC3" + h(37) + "\xB4",
      framed(" F1    :  Help       (This Screen )  "),
      framed(" F2    :  Other Chapters             "),
      framed(" F3-F6 :  Not Used                   "),
      framed(" F, F7 :  Find String                "),
      framed(" R, F8 :  Repeat Find                "),
      framed(" PgUp  :  Up a Screen                "),
      framed(" PgDn  :  Down a Screen              "),
      framed(" UpKey :  Up a Line                  "),
      framed(" DnKey :  Down a Line                "),
      framed(" Alt-F :  Send Scriptures to Disk    "),
      framed(" Alt-H :  Send Scriptures to Printer "),
      framed(" (0-9) :  Jump to Page #             "),
      "\xC0" + h(37) + "\xD9",
  };
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 39u) << l;
  return lines;
}

std::string BoxText() {
  std::string s;
  for (const std::string& l : BoxLines()) s += l + "\r\n";
  return s;
}

// Lines that fill the page to column 78, so that the cells around the box
// all hold something the box must not touch.
pack::Document WideDocument(unsigned n) {
  pack::Document doc = NumberedDocument(n);
  for (std::string& l : doc.lines) l.resize(79, '.');
  doc.header.marker3_attr = kMarker3Attr;
  return doc;
}

// Whether the screen is `before` with the help window over it: the box
// (or, when its text went elsewhere, blanks) in rows 0-15, columns 0-38,
// blanks at columns 39-40 and along row 16, all in attr.
::testing::AssertionResult ShowsBoxOver(const Viewer& v, const std::string& before, std::uint8_t attr,
                                        bool box_text) {
  const std::vector<std::string> box = BoxLines();
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      std::uint8_t ch = v.machine().CharAt(r, c), at = v.machine().AttrAt(r, c);
      std::uint8_t want_ch, want_at;
      if (r <= 16 && c <= 40) {
        want_ch = box_text && r <= 15 && c <= 38 ? static_cast<std::uint8_t>(box[r][c]) : ' ';
        want_at = attr;
      } else {
        want_ch = static_cast<std::uint8_t>(before[(r * 80 + c) * 2]);
        want_at = static_cast<std::uint8_t>(before[(r * 80 + c) * 2 + 1]);
      }
      if (ch != want_ch || at != want_at)
        return ::testing::AssertionFailure() << "row " << r << " column " << c << " holds " << int(ch) << "/"
                                             << int(at) << ", expected " << int(want_ch) << "/" << int(want_at)
                                             << "\n"
                                             << v.Screen();
    }
  return ::testing::AssertionSuccess();
}

TEST(HelpBox, CoversTheUpperLeftInTheWindowAttributeAndNothingElse) {
  struct Case {
    const char* name;
    pc::Adapter adapter;
    bool redirected;
    std::uint8_t attr;
  } cases[] = {
      {"colour", pc::Adapter::Colour, false, kMarker3Attr},
      {"monochrome", pc::Adapter::Monochrome, false, 0x0F},
      // The text goes to the redirection; the screen shows the cleared window.
      {"colour, output redirected", pc::Adapter::Colour, true, kMarker3Attr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc::MachineConfig config;
    config.adapter = k.adapter;
    config.stdout_redirected = k.redirected;
    Viewer v(WideDocument(60), config);
    v.Press({pc::keys::PgDn});
    const std::string before = Cells(v);
    const std::size_t out_before = v.machine().StdoutBytes().size();
    v.Press({pc::keys::F(1)});
    ASSERT_FALSE(v.Ended());
    EXPECT_TRUE(ShowsBoxOver(v, before, k.attr, !k.redirected));
    EXPECT_EQ(v.machine().StdoutBytes().substr(out_before), BoxText());
    EXPECT_TRUE(v.machine().CursorHidden());
    if (!k.redirected) {
      EXPECT_EQ(v.machine().CursorRow(), 16);
      EXPECT_EQ(v.machine().CursorCol(), 0);
    }
    v.Press({pc::keys::Esc});
    EXPECT_EQ(Cells(v), before) << v.Screen();
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(HelpBox, DropsEverythingButEscLikeCodesThenGivesTheSamePageBack) {
  using Input = std::function<void(pc::Machine&)>;
  auto key = [](pc::Key k) { return Input([k](pc::Machine& m) { m.PushKey(k); }); };
  struct Closer {
    const char* name;
    Input input;
  } closers[] = {
      {"ESC", key(pc::keys::Esc)},
      {"right button", [](pc::Machine& m) { m.MouseClick(1); }},
      {"extended key with scan code 1Bh", key(pc::keys::Extended(0x1B))},
  };
  // Each would act on a page: move it, open a prompt or a question, quit a
  // search, or draw the box again.
  const std::vector<Input> dropped = {
      key(Char('x')), key(Char('5')), key(Char('f')), key(Char('R')), key(pc::keys::Enter),
      key(pc::keys::PgDn), key(pc::keys::PgUp), key(pc::keys::Home), key(pc::keys::End),
      key(pc::keys::Down), key(pc::keys::F(1)), key(pc::keys::F(7)), key(pc::keys::AltF),
      key(pc::keys::AltH), key(Char(0x3B)),  // the low byte of F1 as a character
      [](pc::Machine& m) { m.MouseClick(0); }, [](pc::Machine& m) { m.MouseMove(0, 200); },
      [](pc::Machine& m) { m.MouseMove(0, -200); },
  };
  for (const Closer& c : closers) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(100));
    v.Press({pc::keys::PgDn});
    const std::string page = Cells(v);
    v.Press({pc::keys::F(1)});
    const std::string box = Cells(v);
    const std::string out = v.machine().StdoutBytes();
    for (std::size_t i = 0; i < dropped.size(); ++i) {
      dropped[i](v.machine());
      v.Run();
      ASSERT_FALSE(v.Ended()) << "input " << i;
      ASSERT_EQ(Cells(v), box) << "input " << i << "\n" << v.Screen();
    }
    EXPECT_EQ(v.machine().StdoutBytes(), out) << "nothing written while the box waits";
    EXPECT_EQ(v.machine().KeysQueued(), 0u);
    c.input(v.machine());
    v.Run();
    ASSERT_FALSE(v.Ended());
    EXPECT_EQ(Cells(v), page) << v.Screen();
    EXPECT_EQ(v.TopLine(), 24);
    EXPECT_EQ(v.KeepPage(), 0);
    // The viewer goes on as before the box.
    v.Press({pc::keys::PgDn});
    EXPECT_TRUE(v.ShowsNumberedPage(48, 100));
    EXPECT_TRUE(v.machine().CreatedFiles().empty());
    EXPECT_TRUE(v.machine().PrinterBytes().empty());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(HelpBox, PauseModeTakesF1AsAnyOtherKey) {
  pc::MachineConfig config;
  config.args = "/p";
  Viewer v(NumberedDocument(60), config);
  v.Press({pc::keys::F(1)});
  ASSERT_FALSE(v.Ended());
  EXPECT_TRUE(v.ShowsNumberedPage(24, 60));
  EXPECT_EQ(v.machine().StdoutBytes().find(" ESC: Return "), std::string::npos);
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
