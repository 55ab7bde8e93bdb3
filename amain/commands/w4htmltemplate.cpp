#include "commands/w4htmltemplate.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4window.h"

namespace {

// The markers around the editable part of an HTML document (as the
// long-text import writes them).
constexpr char kHtmlStartMarker[] = "<!-- 5DB0FE7B-C546-4458-BD1E-A8D4F5A01546 -->";
constexpr char kHtmlEndMarker[] = "<!-- 76A83153-C05C-4397-9739-5BF00C3BEF6D -->";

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
