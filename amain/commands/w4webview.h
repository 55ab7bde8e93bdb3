// The address a web-view control loads and the user list of the e-mail
// address chooser. Main thread only.
#pragma once

// By the control's value text: "$subset" the window's subset,
// "MasterBannerURL" what the script routine of that name answers, any
// other text itself (at most 255 bytes); an empty address is
// "about:blank". address holds 256 bytes.
void GetWebViewURL(short wn, short control, char* address);
// Fills the user list of the e-mail address chooser: the users matching
// the address typed ("f1") with the option "flags[0]" of the window's
// criteria record (locally or from the server) go to the script routine
// "FillSelectUserForEmailAddrWClass" with the window number.
void SetSelectUserForEmailAddrWClassList(short wn);
