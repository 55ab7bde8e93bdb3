// The style cache of report and document windows: each distinct text
// style once, newest first, owned by the cache. Screen report rows and
// document windows keep pointers into it, so it is emptied only while no
// report window is open. Main thread only.
#pragma once

#include "base/hstring.h"

struct m4style;

// The cached style equal (EqStyle) to the given one, a copy of it put into
// the cache when none is; null for null. The caller keeps what it passed.
const m4style* InternStyle(const m4style* style);
// The cached style of a style code (an empty code is "*FIRST*"): found by
// its code in the cache, else loaded from the style register (GetStyle)
// and interned. Null only when no style could be made.
const m4style* RegisterStyleCode(const hstring& code);
// Empties the cache, unless a report window ("RepWClass") is open.
void ClearStyleCache();
// Styles in the cache (tests).
int StyleCacheSize();
