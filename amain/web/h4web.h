// Services of the web server that the core calls. Until the web server
// is built, no thread has a current web session.
#pragma once

#include "base/hstring.h"

// out = the key text of the calling thread's current web session: its
// four 32-bit key numbers in decimal, one after another; "00000000" when
// the thread has no current web session.
inline void SessionKeyString(hstring& out) { out.copyc("00000000"); }
