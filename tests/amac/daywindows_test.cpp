// Windows of the starter application as a person meets them in a day,
// through the real binary on a private X display (Xvfb) without a window
// manager: the mail list shows its "Send and fetch" button whole above the
// list's column header, and a field's selection list opens in front of the
// window whose field opened it, with the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedDay()
BEGIN
  StarterCompanyOne;
  LogTextToFile("seed.log", "seeded");
END;
)";

#if TARNO_TEST_XCB
// The display's top-level windows from the bottom of the stack to its top
// (decimal ids, as xdotool gives them).
std::vector<std::string> Stacking(const std::string& display) {
  std::vector<std::string> out;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
      const xcb_window_t* kids = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); i++) out.push_back(std::to_string(kids[i]));
      free(tree);
    }
  }
  xcb_disconnect(c);
  return out;
}

// The pixel's red, green and blue as one number.
uint32_t Pixel(const WindowPixels& p, int x, int y) {
  const size_t at = (size_t(y) * size_t(p.width) + size_t(x)) * 3;
  return uint32_t(p.rgb[at]) << 16 | uint32_t(p.rgb[at + 1]) << 8 | p.rgb[at + 2];
}
int Level(uint32_t rgb) { return int((rgb >> 16) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3; }
#endif

class DayWindows : public StarterDesktop {
 protected:
  explicit DayWindows() : StarterDesktop("1280x900x24") {}
  void SetUp() override {
    StarterDesktop::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    WriteSeed("zseed.qsl", kSeed);
    const RunResult seeded = procfix::RunRoutine(work_, "SeedDay");
    ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  }
};

// Down the button's column, from the list's header up: the header's top
// line, then the window's background, then the button's lower edge. A
// list placed too high covers the edge and meets the button's face.
TEST_F(DayWindows, TheMailListShowsItsButtonWholeAboveTheColumnHeader) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb";
#else
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F6");
  const std::string list = Window("Mails: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  const int x = 20;  // inside the button, left of its text
  int header = -1;
  WindowPixels shown;
  // The header's first row: the list's pale blue.
  for (int looks = 0; looks < 600 && header < 0; looks++) {
    shown = ReadWindowPixels(x_.Name(), list);
    for (int y = 0; y < shown.height && header < 0; y++) {
      const uint32_t p = Pixel(shown, x, y);
      if ((p & 0xFF) > (p >> 16) + 20) header = y;
    }
    if (header < 0) usleep(50000);
  }
  ASSERT_GT(header, 20) << "no column header in the mail list";
  const uint32_t gap = Pixel(shown, x, header - 2);
  for (int y = header - 5; y < header - 1; y++)
    EXPECT_EQ(Pixel(shown, x, y), gap) << "the rows just above the header are not the background, at " << y;
  bool edge = false;
  for (int y = header - 14; y < header - 5; y++) edge = edge || Level(Pixel(shown, x, y)) + 40 < Level(gap);
  EXPECT_TRUE(edge) << "the button's lower edge does not show above the header";
#endif
}

// The sort-key list of a report definition's register row: Ctrl+Return in
// the field opens it beside the field, on top of the register row's
// window, and the keys go to it.
TEST_F(DayWindows, AFieldsSelectionListOpensInFrontOfItsWindowWithTheKeyboard) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb";
#else
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 125);
  const std::string list = Window("Report generator: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "ctrl+n");
  const std::string designer = Window("Report definition: New$");
  ASSERT_FALSE(designer.empty()) << Log();
  // The Definitions tab's Register button adds a register row.
  Click(designer, 63, 131);
  const std::string row = Window("^1: Register$");
  ASSERT_FALSE(row.empty()) << Log();
  Type(row, "IVVc");
  Click(row, 228, 101);
  Keys(row, "ctrl+Return");
  const std::string keys = Window("^1: Sort key$");
  ASSERT_FALSE(keys.empty()) << Log();
  const std::vector<std::string> stack = Stacking(x_.Name());
  const auto at = [&](const std::string& id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
  ASSERT_LT(at(keys), ptrdiff_t(stack.size()));
  ASSERT_LT(at(row), ptrdiff_t(stack.size()));
  EXPECT_GT(at(keys), at(row)) << "the sort-key list lies behind the window of its field";
  std::string focus = x_.Xdo("getwindowfocus");
  if (!focus.empty() && focus.back() == '\n') focus.pop_back();
  EXPECT_EQ(focus, keys);
#endif
}

}  // namespace
