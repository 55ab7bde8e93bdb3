#include "commands/w4webview.h"

#include <cstdio>
#include <string>

#include "base/hstring.h"
#include "controls/w4control.h"
#include "winmgr/w4window.h"

void GetWebViewURL(short wn, short control, char* address) {
  if (!address) return;
  address[0] = 0;
  std::string url;
  const Cdesc* cd = WindowDesc(wn) ? GetCdescp(wn, control) : nullptr;
  if (cd) {
    hstring value;
    GetControlValueAsString(wn, cd, value);
    const std::string text(value.data() ? value.data() : "", size_t(value.length()));
    if (text == "$subset") {
      const WindDesc* d = WindowDesc(wn);
      url.assign(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
    } else if (text == "MasterBannerURL") {
      // The routine fills a string passed by reference: wired when the
      // command helpers pass string cells by reference; until then the
      // banner shows the blank page.
    } else {
      url = text;
    }
  }
  if (url.size() > 255) url.resize(255);
  if (url.empty()) url = "about:blank";
  std::snprintf(address, 256, "%s", url.c_str());
}
