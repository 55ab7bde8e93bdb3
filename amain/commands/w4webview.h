// The address a web-view control loads. Main thread only.
#pragma once

// By the control's value text: "$subset" the window's subset,
// "MasterBannerURL" what the script routine of that name answers, any
// other text itself (at most 255 bytes); an empty address is
// "about:blank". address holds 256 bytes.
void GetWebViewURL(short wn, short control, char* address);
