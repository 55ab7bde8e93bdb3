#include "winmgr/w4htmledit.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "files/f4log.h"
#include "links/l4mailswitch.h"
#include "defs/d8usererr.h"
#include "mail/n4sgml.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

const char kHtmlMarker[] = "<!-- C40B8AB0-667B-4B3F-987A-3986D48C1CE0 -->";
const char kHtmlSkeleton[] =
    "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
    "<!-- C40B8AB0-667B-4B3F-987A-3986D48C1CE0 --><head>  <style type='text/css'> <!--     body { font: 9pt "
    "sans-serif; }    p { margin-top: 2px;        margin-bottom: 2px;        padding-top: 0px;        "
    "padding-bottom: 0px; }    pre {display: inline;}    body { -webkit-tap-highlight-color:rgba(0,0,0,0); }    "
    "@media only screen and (device-width: 768px) {      body { font: 12pt sans-serif; }    }--> </style></head>"
    "<body>";

namespace {

bool Is(const char* cls, const char* name) { return cls && strcasecmp(cls, name) == 0; }
bool BeginsHtml(const char* cls) { return cls && strncasecmp(cls, "Html", 4) == 0; }

const char* ClassOf(short wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->wclass : nullptr;
}

// The text control's text: the handle in the window's record at the
// control's field offset, up to its first zero byte.
bool TextOfControl(short wn, std::string& text) {
  const Cdesc* cd = GetTextFieldCDesc(wn);
  WindDesc* d = WindowDesc(wn);
  if (!cd || !d || !d->ra || cd->fieldOffset < 0) return false;
  handle_dummy_struct* h = nullptr;
  std::memcpy(&h, static_cast<char*>(d->ra) + cd->fieldOffset, sizeof h);
  text.clear();
  if (h && h != reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) {
    const char* bytes = reinterpret_cast<const char*>(h);
    const int n = m4blocksize(h);
    text.assign(bytes, strnlen(bytes, size_t(n > 0 ? n : 0)));
  }
  return true;
}

char* Dup(const std::string& s) {
  char* out = static_cast<char*>(m4malloc(int(s.size()) + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

}  // namespace

bool WindowHasHtmlEditor(const char* cls) {
  if ((Is(cls, "HtmlConfSignDClass") || Is(cls, "HtmlMailDClass") || Is(cls, "HtmlTemplateDClass") ||
       Is(cls, "HtmlConfAutoReplyDClass")) &&
      SystemSupportsHTMLMail())
    return true;
  if (Is(cls, "HtmlTemplateDClass") || Is(cls, "HtmlLTxtDClass") || Is(cls, "HtmlLetDClass") || BeginsHtml(cls))
    return SystemSupportsHTMLLetters();
  return false;
}

bool WindowHasHtmlEditor(short wn) { return WindowHasHtmlEditor(ClassOf(wn)); }

bool WindowShouldAttachHtml(const char* cls) {
  if ((Is(cls, "HtmlMailDClass") || Is(cls, "HtmlTemplateDClass") || Is(cls, "HtmlConfAutoReplyDClass")) &&
      SystemSupportsHTMLMail())
    return true;
  if (Is(cls, "HtmlLetDClass") || Is(cls, "HtmlTemplateDClass") || Is(cls, "HtmlLTxtDClass") || BeginsHtml(cls))
    return SystemSupportsHTMLLetters();
  return false;
}

bool WindowShouldAttachHtml(short wn) {
  if (WindowShouldAttachHtml(ClassOf(wn))) return true;
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !reg || !d->ra) return false;
  const std::string name = reg->cname;
  record r(reg, d->ra, nullptr);
  bool result = false;
  if (name == "MailVc" || name == "ConfAutoReplyVc") {
    result = SystemSupportsHTMLMail() && r.field_offset("HtmlFlag") >= 0 && r.get_integer("HtmlFlag") != 0;
  } else if (name == "LetVc") {
    result = SystemSupportsHTMLLetters() && r.field_offset("HtmlFlag") >= 0 && r.get_integer("HtmlFlag") != 0;
  } else {
    result = SystemSupportsHTMLLetters() && HTMLFlagTest(reg, d->ra);
  }
  r.abandon();
  return result;
}

void GetWindowHtml(short wn, hstring& page) {
  page = hstring();
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const char* cls = d->wclass;
  // A new mail, auto-reply or letter starts from its template, once.
  const char* templateRegister = Is(cls, "HtmlMailDClass")            ? "MailVc"
                                 : Is(cls, "HtmlConfAutoReplyDClass") ? "ConfAutoReplyVc"
                                 : Is(cls, "HtmlLetDClass")           ? "LetVc"
                                                                      : nullptr;
  FileDesc2* reg = WindowFile(wn);
  if (templateRegister && d->rs == 1 && reg && d->ra && std::strcmp(reg->cname, templateRegister) == 0) {
    record r(reg, d->ra, nullptr);
    hstring name;
    if (r.field_offset("HtmlTemplate") >= 0) r.get_string("HtmlTemplate", name);
    const bool flagged = r.field_offset("HtmlFlag") >= 0 && r.get_integer("HtmlFlag") != 0;
    r.abandon();
    if (flagged && name.length() > 0 && (!d->html || !d->html[0]) && !d->templateInserted) {
      d->templateInserted = 1;
      SetHtmlTemplate(wn, name);
    }
  }
  std::string text;
  const bool hasText = TextOfControl(wn, text);
  if (!hasText || (d->html && d->html[0])) {
    if (d->html) page.copyc(d->html);
  } else {
    hstring body;
    body.copy_data(text.data(), int(text.size()));
    if (text.empty()) {
      page.copyc(kHtmlSkeleton).catc("</body></html>");
    } else if (body.scan_for_upstring(kHtmlMarker) > 0) {
      page = body;
    } else {
      body.xmlencode(0);
      body.replace("\r\n", "\n");
      body.replace("\r", "\n");
      body.replace("\n", "<br>");
      page.copyc(kHtmlSkeleton).cat(body).catc("</body></html>");
    }
    if ((!d->html || !d->html[0]) && (!d->html2 || !d->html2[0])) {
      const std::string copy(page.data() ? page.data() : "", size_t(page.length()));
      m4free(d->html);
      m4free(d->html2);
      d->html = Dup(copy);
      d->html2 = Dup(copy);
    }
  }
  if (page.length() <= 0) page.copyc(kHtmlSkeleton).catc("</body></html>");
}

short ReOpenHtmlEditorWindow(short wn, bool toHtml) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return 0;
  const std::string cls = d->wclass;
  const char* c = cls.c_str();
  if (toHtml && (Is(c, "HtmlMailDClass") || Is(c, "HtmlConfAutoReplyDClass") || Is(c, "HtmlLetDClass") ||
                 Is(c, "HtmlLTxtDClass") || Is(c, "HtmlConfSignDClass")))
    return 0;
  if (!toHtml && (Is(c, "MailDClass") || Is(c, "ConfAutoReplyDClass") || Is(c, "LetDClass") ||
                  Is(c, "LTxtDClass") || Is(c, "ConfSignDClass")))
    return 0;
  FileDesc2* reg = WindowFile(wn);
  if (reg && reg->htmlFlagFo >= 0 && (toHtml == BeginsHtml(c))) return 0;
  if (!toHtml && cls.size() <= 4) return 0;
  const std::string target = toHtml ? "Html" + cls : cls.substr(4);
  EFDeselNoAfter(wn);
  const int mother = d->mwn;
  const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  const int state = d->rs;
  SetRs(wn, 0);
  const std::string body = d->html ? d->html : "";
  if (toHtml && state == 2 && !body.empty()) Error1(25455, "");
  record saved;
  if (reg && d->ra2) {
    saved = record(reg);
    saved.copy(d->ra2);
  }
  const int nw = OpenNamedViewSubset(wn, target.c_str(), d->ra, 1, int16_t(mother), subset.c_str(), "", false,
                                     false, true);
  WindDesc* n = WindowDesc(nw);
  if (!n) return 0;
  if (saved.get_fnr() && n->ra2) CopyPost(reg, saved.get_dpr(), n->ra2);
  if (toHtml && !body.empty()) {
    m4free(n->html);
    n->html = Dup(body);
  }
  // The plain window shows the HTML body as text when its text is empty.
  std::string shown;
  const Cdesc* cd = GetTextFieldCDesc(nw);
  if (!toHtml && !body.empty() && cd && cd->fieldOffset >= 0 && n->ra && TextOfControl(short(nw), shown) &&
      shown.empty()) {
    sgml converter;
    InitSGML(&converter);
    std::string text;
    if (ProcessSGML(&converter, body, text) >= 0) {
      handle_dummy_struct* old = nullptr;
      char* field = static_cast<char*>(n->ra) + cd->fieldOffset;
      std::memcpy(&old, field, sizeof old);
      if (old && old != reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) m4free(old);
      handle_dummy_struct* h = M4HandleFromMem(text.data(), int(text.size()));
      std::memcpy(field, &h, sizeof h);
    }
  }
  SetRs(nw, state);
  return short(nw);
}
