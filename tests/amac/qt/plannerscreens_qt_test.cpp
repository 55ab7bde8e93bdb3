// The planner windows as a person sees them: the real program on a private
// X display (Xvfb, 1280x1024x24) started on a copy of a data folder of
// tests/data/planner/<class>, whose scripts define the window, fill its
// buffers with fixed data and open it at start-up. The whole screen,
// read from the display server, matches tests/data/planner/<class>.png
// (reviewed once) in all but 1% of its pixels, and a second run of the
// same folder shows the same screen. Skipped where Xvfb or xdotool is not
// installed.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <QString>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "amac/xvfbdisplay.h"
#include "goldengrab.h"
#include "testenv.h"

namespace {

const std::string kFixtures = std::string(TARNO_SOURCE_DIR) + "/tests/data/planner/";

// The root window of the display as an image; null when the display
// cannot be read.
QImage GrabScreen(const std::string& display) {
  int number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &number);
  QImage image;
  if (c && !xcb_connection_has_error(c)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem > 0; i++) xcb_screen_next(&it);
    const xcb_screen_t* s = it.data;
    const int w = s->width_in_pixels, h = s->height_in_pixels;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    // A 24-bit screen comes as 32 bits a pixel, blue first: Qt's RGB32.
    if (r && r->depth == 24 && xcb_get_image_data_length(r) >= w * h * 4)
      image = QImage(xcb_get_image_data(r), w, h, w * 4, QImage::Format_RGB32).copy();
    free(r);
  }
  if (c) xcb_disconnect(c);
  return image;
}

// A data folder and the title of the window it opens.
struct Screen {
  const char* cls;
  const char* title;
};

class PlannerScreens : public testing::TestWithParam<Screen> {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbDisplay::Available()) return;
    x_ = new XvfbDisplay;
    if (!x_->Start("1280x1024x24")) {
      delete x_;
      x_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    if (!XvfbDisplay::Available()) {
      if (std::getenv("CI")) FAIL() << "Xvfb or xdotool is not installed (scripts/packages.txt lists them)";
      GTEST_SKIP() << "Xvfb or xdotool not installed";
    }
    ASSERT_NE(x_, nullptr) << "Xvfb gave no display";
  }

  // One run of the class's data folder (a fresh copy): the screen once it
  // shows the golden picture, or the last screen read when it never did
  // (within a bound only a hang reaches); the program then ends in order.
  // With keys, they are then typed into the window (the first visible one
  // of the program, given the focus first, as a user's click would) and
  // the screen is read until it changes: the screen after the keys goes to
  // *after (the last screen read when it never changed).
  QImage Run(const std::string& cls, const std::string& title, const QImage& golden, const std::string& keys = "",
             QImage* after = nullptr) {
    TempFolder dir;
    std::filesystem::copy(kFixtures + cls, dir.path(), std::filesystem::copy_options::recursive);
    TarnoProcess tarno(dir.path(), {"--workdir", dir.path()}, x_->Env(dir.path()));
    const std::string log = dir.file("planner.log");
    EXPECT_TRUE(tarno.WaitForText(log, "filled ", 60000)) << tarno.Err() << ReadWholeFile(dir.file("tarno.log"));
    const std::string window = x_->Window(tarno.Pid(), "^" + title + "$", 90);
    EXPECT_FALSE(window.empty()) << ReadWholeFile(dir.file("tarno.log"));
    // The window paints after it shows: read the screen until it shows the
    // picture (or, without one, until two reads agree).
    QImage screen, last;
    for (int tries = 0; tries < 600; tries++) {
      screen = GrabScreen(x_->Name());
      if (!golden.isNull() && GoldenDifferingShare(screen, golden, 40) < 0.01) break;
      if (golden.isNull() && !last.isNull() && screen == last && tries > 20) break;
      last = screen;
      usleep(100000);
    }
    if (!keys.empty() && after && !window.empty()) {
      (void)x_->Xdo("windowfocus --sync " + window + " key " + keys);
      for (int tries = 0; tries < 600; tries++) {
        *after = GrabScreen(x_->Name());
        if (!after->isNull() && GoldenDifferingShare(*after, screen, 0) > 0) break;
        usleep(100000);
      }
    }
    EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
    return screen;
  }

  static XvfbDisplay* x_;
};

XvfbDisplay* PlannerScreens::x_ = nullptr;

TEST_P(PlannerScreens, TheWindowOfTheDataFolderShowsItsData) {
  const std::string cls = GetParam().cls, title = GetParam().title;
  const std::string picture = kFixtures + cls + ".png";
  const QImage golden(QString::fromStdString(picture));
  // The half-year window then takes a Down key (see below).
  const bool halfYear = cls == "HalfYearWClass" && !golden.isNull();
  QImage after;
  const QImage screen = Run(cls, title, golden, halfYear ? "Down" : "", &after);
  ASSERT_FALSE(screen.isNull()) << "the screen could not be read";
  QImage difference;
  const double share = GoldenDifferingShare(screen, golden, 40, &difference);
  const std::string written = GoldenGrabPath("planner_screen_" + cls);
  if (share >= 0.01) {
    std::filesystem::create_directories(std::filesystem::path(written).parent_path());
    screen.save(QString::fromStdString(written));
    if (!difference.isNull()) difference.save(QString::fromStdString(GoldenDifferencePath("planner_screen_" + cls)));
  }
  EXPECT_LT(share, 0.01) << cls << ": " << share * 100 << " % of the pixels differ from " << picture
                         << "; the screen is " << written;
  // Down moves the half-year window's selected day (14 February 2025) a
  // week on: its mark leaves the 14th for the 21st, the rest stays.
  if (halfYear) {
    ASSERT_FALSE(after.isNull());
    const double moved = GoldenDifferingShare(after, screen, 0);
    const std::string shot = GoldenGrabPath("planner_screen_HalfYearWClass_down");
    if (moved == 0.0 || moved >= 0.002) {
      std::filesystem::create_directories(std::filesystem::path(shot).parent_path());
      after.save(QString::fromStdString(shot));
    }
    EXPECT_GT(moved, 0.0) << "the Down key changed nothing on the screen";
    EXPECT_LT(moved, 0.002) << "more than the mark moved: " << shot;
  }
  // A second run of the day window shows the same screen.
  if (cls == "DayWClass" && !golden.isNull()) {
    const QImage again = Run(cls, title, golden);
    EXPECT_LT(GoldenDifferingShare(again, screen, 0), 0.0001);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, PlannerScreens,
                         testing::Values(Screen{"DayWClass", "Day planner"}, Screen{"WeekWClass", "Week planner"},
                                         Screen{"MonthWClass", "Month planner"}, Screen{"HalfYearWClass", "Half year"},
                                         Screen{"ResDayWClass", "Rooms by the hour"},
                                         Screen{"ResMonWClass", "Rooms by the day"},
                                         Screen{"PipelineWClass", "Sales pipeline"}, Screen{"ToDoWClass", "To do"}),
                         [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.cls); });

}  // namespace
