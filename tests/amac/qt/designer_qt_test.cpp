// The report designer painted on Qt (offscreen platform): its sections
// pane shows a field's frame on its line; a press on the field marks it, a
// drag of 40 points moves it and the next paint shows it there; a drop onto
// another field is refused and changes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTabBar>
#include <QWidget>

#include <stdlib.h>

#include <vector>

#include "platform/osgui.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwindow.h"
#include "amain/forms/repgenfixture.h"
#include "amain/lists/rlfixture.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "forms/g4repgenedit.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenmarks.h"
#include "controls/w4repaint.h"
#include "goldengrab.h"

namespace {

constexpr const char kDesignerUnits[] =
    "WINDOW RepGenDClass BEGIN WINDOWBEGIN(\"Designer\", RepGenDClass, 0, \"\"); SETWRECT(10, 20, 710, 420); "
    "USEVIEW(RepGenVc); TILE(1, 120, 0, \"\", \"-\"); TILEBUTTON(1, \"Definitions\"); "
    "TILE(2, 120, 0, \"\", \"-\"); TILEBUTTON(2, \"Sections\"); "
    "TILE(3, 120, 0, \"\", \"-\"); TILEBUTTON(3, \"Criteria\"); EndWindow; END;\n";

class QtDesigner : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void DeclareMoreRegisters() override { repgen::DeclareRepGen(); }
  void SetUp() override {
    RlTest::SetUp();
    LoadUnits(kDesignerUnits);
  }
  void TearDown() override {
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  // Whether a dark pixel lies in the rectangle of the image.
  static bool DarkIn(const QImage& image, int x1, int x2, int y1, int y2) {
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++)
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && qGray(image.pixel(x, y)) < 180)
          return true;
    return false;
  }
};

TEST_F(QtDesigner, AFieldIsMarkedDraggedAndShownWhereItWasDropped) {
  GoldenLook look;
  const int w = OSOpenM4Window(-1, 0, "RepGenDClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoWindow* native = NativeWindowOf(w);
  ASSERT_NE(native, nullptr);
  native->show();
  native->mainTabView()->tabBar()->setCurrentIndex(1);
  QApplication::processEvents();
  RepGenView view;
  ASSERT_TRUE(RepGenWindowView(short(w), &view));
  RepGenRowType line = repgen::Line(0, 1, 15);
  RepGenRowType field = repgen::Out(kRgField, 0, 1, 100, "Amount");
  field.right = 180;
  RepGenRowType other = repgen::Out(kRgField, 0, 1, 300, "Name");
  other.right = 380;
  view.rows = {repgen::Set(0, 1, "ItemVc", "it"), repgen::Section(0, 1), line, field, other};
  RepGenWindowStore(short(w), view);

  M4Rect pane{};
  RepGenSectionsRect(short(w), 2, &pane);
  const int L = pane.left + 2, T = pane.top + 2;
  // The field's band: T+19..T+34, from L+100 to L+180.
  // The sections tile's view inside the window's content.
  QWidget* content = native->contentView();
  const QPoint origin = native->mainTabView()->tile(1)->mapTo(content, QPoint(0, 0));
  const int dx = origin.x(), dy = origin.y();
  QImage grab = GoldenGrab(content);
  EXPECT_TRUE(DarkIn(grab, L + 110 + dx, L + 170 + dx, T + 18 + dy, T + 20 + dy)) << "its frame's top";
  EXPECT_FALSE(DarkIn(grab, L + 190 + dx, L + 210 + dx, T + 18 + dy, T + 20 + dy)) << "nothing right of it";

  // A press on the field marks it and starts a drag; released 40 points
  // to the right on its line, it moves.
  const int v = T + 25, h = L + 120;
  ASSERT_TRUE(M4HitControl(w, w, MakeM4Point(int16_t(v + dy), int16_t(h)), false, false, nullptr));
  ASSERT_EQ(RepGenMarks(short(w)).size(), 1u);
  EXPECT_EQ(RepGenMarks(short(w))[0].row, 3);
  DropRepGenSect(short(w), MakeM4Point(int16_t(v + dy), int16_t(h + 40)), 3, 40, 0);
  ASSERT_TRUE(RepGenWindowView(short(w), &view));
  EXPECT_EQ(view.rows[3].left, 140);
  grab = GoldenGrab(content);
  EXPECT_TRUE(DarkIn(grab, L + 190 + dx, L + 210 + dx, T + 18 + dy, T + 20 + dy)) << "shown 40 further right";

  // Dropped 200 further, onto the other field: refused, nothing moves.
  DropRepGenSect(short(w), MakeM4Point(int16_t(v + dy), int16_t(h + 240)), 3, 200, 0);
  ASSERT_TRUE(RepGenWindowView(short(w), &view));
  EXPECT_EQ(view.rows[3].left, 140);
  M4StopTrack(0);
}

}  // namespace
