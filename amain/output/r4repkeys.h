// Keys of report windows.
#pragma once

#include <cstdint>

// A key in report window wn by its navigation code: Tab, Right and Down (1,
// 9, 10) select the next row with a text, Left and Up (7, 8) the previous
// text row; both put the focus on field 1. Non-zero when used.
int HandleRepWKey(int wn, int32_t key, int code, bool shift);
