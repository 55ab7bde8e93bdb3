#include "commands/w4webview.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "compiler/q4areacall.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "impex/i4longtext.h"
#include "records/m4dbread.h"
#include "winmgr/w4htmledit.h"
#include "links/l4userlist.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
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

namespace {

// Case-blind search from `from`; npos when absent.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); i++)
    if (strncasecmp(text.c_str() + i, what.c_str(), what.size()) == 0) return i;
  return std::string::npos;
}

// The editable part of an HTML document: after the start marker (else
// after the opening body tag) up to the end marker (else the closing body
// tag); the whole document when neither end is found.
std::string EditablePart(const std::string& doc) {
  size_t from = FindNoCase(doc, kHtmlStartMarker);
  if (from != std::string::npos) {
    from += std::strlen(kHtmlStartMarker);
  } else if ((from = FindNoCase(doc, "<body")) != std::string::npos) {
    const size_t close = doc.find('>', from);
    from = close == std::string::npos ? doc.size() : close + 1;
  } else {
    from = 0;
  }
  size_t to = FindNoCase(doc, kHtmlEndMarker, from);
  if (to == std::string::npos) {
    to = std::string::npos;
    for (size_t at = FindNoCase(doc, "</body>", from); at != std::string::npos; at = FindNoCase(doc, "</body>", at + 1))
      to = at;
  }
  if (to == std::string::npos) return doc;
  return doc.substr(from, to - from);
}

}  // namespace

void SetHtmlTemplate(short wn, const hstring& code) {
  NoteShellCommand("SetHtmlTemplate " + std::to_string(wn) + " " +
                   std::string(code.data() ? code.data() : "", size_t(code.length())));
  WindDesc* d = WindowDesc(wn);
  if (!d || !WindowHasHtmlEditor(wn)) return;
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "HtmlTemplateVc") : nullptr;
  handle_dummy_struct* html = nullptr;
  bool found = false;
  if (reg && FieldOffset(reg, "Code") >= 0 && code.length() > 0) {
    record t(reg);
    F4SetStr(reg, t.get_dpr(), "Code", code);
    found = m4_ReadFirstLPMainWithHtml(reg, t.get_dpr(), 1, kIxExact, nullptr, nullptr, &html);
  }
  if (found && (d = WindowDesc(wn))) {
    std::string part;
    if (WindowShouldAttachHtml(wn) && d->html && d->html[0]) {
      part = EditablePart(d->html);
    } else if (WindowShouldAttachHtml(wn)) {
      part = "<p><br></p>";
    } else if (const Cdesc* cd = GetTextFieldCDesc(wn)) {
      hstring text;
      GetControlValueAsString(wn, cd, text);
      part.assign(text.data() ? text.data() : "", size_t(text.length()));
    }
    const std::string content = std::string(kHtmlStartMarker) + part + kHtmlEndMarker;
    std::string page;
    if (html && m4blocksize(html) > 0)
      page.assign(reinterpret_cast<const char*>(html), strnlen(reinterpret_cast<const char*>(html), size_t(m4blocksize(html))));
    if (page.empty()) page = std::string(kHtmlSkeleton) + "@@</body></html>";
    const size_t at = page.find("@@");
    if (at != std::string::npos) page.replace(at, 2, content);
    char* body = static_cast<char*>(m4malloc(int(page.size()) + 1));
    std::memcpy(body, page.data(), page.size());
    body[page.size()] = 0;
    m4free(d->html);
    d->html = body;
  }
  if (html) m4free(html);
  if (WindowDesc(wn)) SetUpdate(wn, 1);
}
