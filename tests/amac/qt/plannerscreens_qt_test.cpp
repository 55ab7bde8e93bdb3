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
#include <vector>

#include "amac/xvfbdisplay.h"
#include "goldengrab.h"
#include "testenv.h"

namespace {

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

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
  // With an action (xdotool's arguments, {w} naming the window) it is then
  // done to the window, given the focus first as a user's click would, and
  // the screen is read until it changes: the screen after the action goes
  // to *after (the last screen read when it never changed), the planner
  // log then to *fills.
  QImage Run(const std::string& cls, const std::string& title, const QImage& golden, std::string action = "",
             QImage* after = nullptr, std::string* fills = nullptr) {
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
    if (!action.empty() && after && !window.empty()) {
      for (size_t at = action.find("{w}"); at != std::string::npos; at = action.find("{w}"))
        action.replace(at, 3, window);
      // A key that comes before the window takes keys is lost: the action
      // is done again while the screen stays as it was.
      bool changed = false;
      for (int rounds = 0; rounds < 30 && !changed; rounds++) {
        (void)x_->Xdo("windowfocus --sync " + window + " " + action);
        for (int tries = 0; tries < 20 && !changed; tries++) {
          *after = GrabScreen(x_->Name());
          changed = !after->isNull() && GoldenDifferingShare(*after, screen, 0) > 0;
          if (!changed) usleep(100000);
        }
      }
      // The screen changes as the window grows, before its content may
      // have been filled again: wait for the fill the action causes.
      if (fills) {
        for (int tries = 0; tries < 600; tries++) {
          *fills = ReadWholeFile(dir.file("planner.log"));
          if (CountOf(*fills, "filled ") > 1) break;
          usleep(100000);
        }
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
  // The half-year window then takes a Down key, the month resource
  // planner is made wider (see below).
  const bool halfYear = cls == "HalfYearWClass" && !golden.isNull();
  const bool resized = cls == "ResMonWClass" && !golden.isNull();
  QImage after;
  std::string log;
  const QImage screen = Run(cls, title, golden, halfYear ? "key Down" : resized ? "windowsize {w} 1200 500" : "",
                            &after, resized ? &log : nullptr);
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
  // week on each time, and the months shown follow it past their end: the
  // screen changes.
  if (halfYear) {
    ASSERT_FALSE(after.isNull());
    const double moved = GoldenDifferingShare(after, screen, 0);
    if (moved == 0.0) {
      const std::string shot = GoldenGrabPath("planner_screen_HalfYearWClass_down");
      std::filesystem::create_directories(std::filesystem::path(shot).parent_path());
      after.save(QString::fromStdString(shot));
    }
    EXPECT_GT(moved, 0.0) << "the Down key changed nothing on the screen";
  }
  // Made wider, the resource planner fills again with more day columns.
  if (resized) {
    std::vector<int> columns;
    for (size_t at = log.find("filled "); at != std::string::npos; at = log.find("filled ", at + 1))
      columns.push_back(std::atoi(log.c_str() + at + 7));
    ASSERT_EQ(columns.size(), 2u) << log;
    EXPECT_GT(columns[1], columns[0]) << log;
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
                                         Screen{"PipelineWClass", "Sales pipeline"}, Screen{"ToDoWClass", "To do"},
                                         Screen{"DateSClass", "Pick a date"}),
                         [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.cls); });

}  // namespace
