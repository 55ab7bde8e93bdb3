#include "commands/w4webview.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "compiler/q4areacall.h"
#include "controls/w4control.h"
#include "links/l4userlist.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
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

void SetSelectUserForEmailAddrWClassList(short wn) {
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  void* ra = WindowDesc(wn) ? GetRa(wn) : nullptr;
  if (!reg || !ra || std::strcmp(reg->cname, "RcVc") != 0) return;
  hstring typed;
  if (FieldOffset(reg, "f1") >= 0) F4GetStr(reg, ra, "f1", typed);
  const int16_t option = FieldOffset(reg, "flags[0]") >= 0 ? F4GetInt(reg, ra, "flags[0]") : int16_t(0);
  m4area* users = NewM4Area();
  (void)GetUserList(std::string(typed.data() ? typed.data() : "", size_t(typed.length())), option, users);
  RoutineAreaCall call("FillSelectUserForEmailAddrWClass", 1, users);
  if (!call.defined()) return;
  Push_long(wn, call.exec());
  call.Ref(0);
  (void)call.Run();
}
