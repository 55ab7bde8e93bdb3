#include "platform/osbundle.h"

#include "base/hstring.h"

void OSGetBundleID(hstring& out) { out.copyc(kBundleID); }

void GetAppID(hstring& out) { OSGetBundleID(out); }
