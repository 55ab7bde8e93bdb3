// Services of the web server that the core calls.
#pragma once

#include "base/hstring.h"

// out = the key text of the calling thread's current web session: its
// four 32-bit key numbers in decimal, one after another; "00000000" when
// the thread has no current web session.
void SessionKeyString(hstring& out);
