#include "output/r4repkeys.h"

#include <algorithm>
#include <vector>

#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "output/r4reptrack.h"
#include "output/r4screenlines.h"
#include "records/m4companyfmt.h"
#include "winmgr/w4window.h"

namespace {

// Up and Left: the last text row before the selected one, from the first
// body line on.
void RepKeyPrevious(int wn) {
  const int16_t saved = SetTempCompany(int16_t(WindowCompany(wn)));
  const int32_t selected = WindowDesc(wn)->selrow;
  const std::vector<std::pair<int32_t, int32_t>>& index = ScreenRepLineIndex(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  if (selected >= 0 && !index.empty()) {
    const auto it = std::find_if(index.begin(), index.end(), [](const auto& e) { return e.first >= -20; });
    const int32_t r0 = it == index.end() ? -1 : it->second;
    if (r0 >= 0 && size_t(r0) < rows.size() && r0 < selected) {
      for (int32_t i = std::min<int32_t>(selected, int32_t(rows.size())) - 1; i >= r0; i--) {
        if (rows[size_t(i)].kind != kScreenRowText) continue;
        WindowDesc(wn)->selrow = i;
        ShowRepLine(wn, rows[size_t(i)].displayLine);
        SetUpdate(short(wn));
        break;
      }
    }
  }
  ResetTempCompany(saved);
  EFGoto(short(wn), 1, 0);
}

}  // namespace

int HandleRepWKey(int wn, int32_t /*key*/, int code, bool /*shift*/) {
  if (!WindowDesc(wn)) return 0;
  switch (code) {
    case 1:
    case 9:
    case 10:
      (void)RepSearch(wn, std::string());
      return 1;
    case 7:
    case 8:
      RepKeyPrevious(wn);
      return 1;
    default:
      return 0;
  }
}
