// A built-in report run to the screen medium, read back as its screen
// text: one line per row, each cell ending in a tab.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/m4hand.h"
#include "base/m4thread.h"
#include "engine/d4slots.h"
#include "output/r4media.h"

namespace phonetest {

inline std::vector<std::string> ScreenLines(const std::function<void()>& run) {
  SetMedia(kMediaNone);
  run();
  std::string text;
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h && h != NotLoadedMarker()) text.assign(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  DisposeThreadScrTxtH();
  SetMedia(kMediaExportFile);
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\r', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

}  // namespace phonetest
