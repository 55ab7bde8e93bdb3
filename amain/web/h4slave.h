// The executable that a server starts for its helper processes (the mail
// gateway): this program itself, unless a tool or test has named another
// in the global record.
#pragma once

class hstring;

// exe = the helper executable, folder = its folder with a trailing "/".
// False when it cannot be found.
bool FindSlaveExePath(hstring& exe, hstring& folder);
