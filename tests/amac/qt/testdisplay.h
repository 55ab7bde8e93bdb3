// The display a desktop test of this program's own windows runs on: a
// private Xvfb, a real X display, where Xvfb is installed and the suite
// runs alone in its process (as ctest runs each suite), before the
// program's toolkit has started; Qt's offscreen platform otherwise (the
// toolkit lives to the end of the process, and a display ended under it
// would end the process). Then the toolkit starts. Programs the test
// starts after this get the display in their environment.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "platform/osgui.h"
#include "amac/xvfbdisplay.h"

// Held for the suite: ending it ends the display.
inline std::unique_ptr<XvfbDisplay> StartTestDisplay() {
  std::unique_ptr<XvfbDisplay> display;
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  const bool alone =
      unit->current_test_suite() && unit->current_test_suite()->test_to_run_count() == unit->test_to_run_count();
  if (alone && !QApplication::instance() && XvfbDisplay::Available()) {
    display = std::make_unique<XvfbDisplay>();
    if (display->Start()) {
      setenv("DISPLAY", display->Name().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      display.reset();
    }
  }
  if (!display && !QApplication::instance()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  OSAllowGUI(true);
  EXPECT_TRUE(OSInitGUI());
  return display;
}
