// Three small decisions windows and the request classifier ask for: the
// touch-screen look of a window class for the current session, whether
// an account number lies in a text list of accounts and ranges, and the
// class of a record-list action.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;

// The session's touch-screen flag, set at registration from the client's
// settings (false for a slot never set).
void SetSlotTouchLook(m4_slot_id slot, bool on);
bool SlotTouchLook(m4_slot_id slot);

// Whether the window class is drawn in touch-screen look for the thread's
// session: the touch-screen classes always, three classes by the session's
// flag, others never. Compared byte for byte.
bool TouchScreenLook(const char* windowClass);

// Whether the account lies in the list. Grammar (at most 255 bytes read):
//   list      := { blank } token run { token run }
//   token     := characters other than blank + , - : ;
//   run       := characters of * + , - . : read right after the token
// A run of exactly ":" joins the token before and after into an inclusive
// range (compared byte-wise); any other run leaves a single account. The
// list ends at its end, at ";", or where no token follows the blanks.
bool AccInRange(const hstring& account, const hstring& list);

// The class of a record-list action: 2 for kind 0; -1 for any other kind
// (no such action: a request naming one is refused).
int16_t ClassifyRl(int16_t kind);
