// The printer settings stored per report, user and print mode: records of
// "PageSetupVc" keyed (third key) by the user's sign ("XXX" when
// "PageSetupDefBlock" shares them among all users), the mode (0: printing
// on this machine) and the report's name, each holding the platform's
// page-setup bytes in its handle field; what the bytes mean is the print
// layer's.
#pragma once

#include "base/hstring.h"

struct handle_dummy_struct;

// *settings (freed first) becomes a new handle with a copy of the stored
// bytes, or null when none are stored (or the register is not defined);
// *flag is cleared.
void GetRnPrRec(hstring& repname, int mode, handle_dummy_struct** settings, unsigned char* flag);
// Stores *settings as the report's settings (a new record, or over the
// one of the same key). Nothing while the company's database is closed.
// False when nothing was stored.
bool SetRnPrRec(hstring& repname, int mode, handle_dummy_struct** settings);
