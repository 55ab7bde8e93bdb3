#include "commands/w4comments.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4hand.h"
#include "base/utf8.h"
#include "records/m4companies.h"
#include "client/m4outstanding.h"
#include "commands/w4cmdutil.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "links/l4comments.h"
#include "lists/u4regwindow.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4remote.h"
#include "values/m4textsearch.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Cuts text to at most max bytes without splitting a UTF-8 character.
void CutAtCharacter(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  text.resize(n);
}

// Stores text in the mail's field: a text field holds its bytes in a
// handle of its own, a string field the text itself.
bool SetNoteField(FileDesc2* reg, void* image, const FieldDesc* field, const std::string& text) {
  if (field->type != M4TextField) {
    F4SetStr(reg, image, "Math", hstring().copy_data(text.data(), int(text.size())));
    return true;
  }
  char* slot = static_cast<char*>(image) + field->fo;
  handle_dummy_struct* h;
  std::memcpy(&h, slot, sizeof h);
  if (h == reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) h = nullptr;
  if (!HM2SetSize(&h, int(text.size()))) return false;
  if (!text.empty()) std::memcpy(h, text.data(), text.size());
  std::memcpy(slot, &h, sizeof h);
  return true;
}

bool AddNote(int wn, bool comment) {
  FileDesc2* reg = WindowFile(wn);
  const int cn = NoteEntryControl(wn, comment);
  if (!reg || cn < 0) return false;
  if (WindowState(wn) == kRsNone) {
    DoUpdate(wn);
    if (!WindowDesc(wn)) return false;
  }
  if (WindowState(wn) != kRsChanged) {
    M4Beep();
    return false;
  }
  hstring h;
  DoGetWnEFText(wn, cn, h, 1);
  FileDesc2* mailReg = NameToVc(gdefsp, "MailVc");
  const FieldDesc* math = mailReg ? FieldNameDescC(mailReg, "Math") : nullptr;
  const std::string text = PrepareNoteText(std::string(h.data() ? h.data() : "", size_t(h.length())), comment,
                                           math && math->length > 0 ? size_t(math->length) : 0);
  if (text.empty() || !mailReg || !math) return false;
  ScopedImage mail(mailReg);
  m4_NewPost(mailReg, mail.get());
  if (!SetNoteField(mailReg, mail.get(), math, text)) return false;
  F4SetInt(mailReg, mail.get(), "SendFlag", 1);
  F4SetInt(mailReg, mail.get(), "IsComment", 1);
  const int company = WindowDesc(wn)->company;
  bool stored = false;
  if (CompanyProgMode(company, 1) == 3) {
    cmdutil::WindowCompany under(wn);
    // The server knows the record's company by its own number; a refusal
    // or a lost server is no stored comment.
    const int32_t serverCompany = ClientServerCompany() > 0 ? ClientServerCompany() : company;
    stored = ClientRequest(
        comment ? mpAddComment : mpAddDescription, mailReg,
        [&](m4area* a) {
          ROSendPost(a, mailReg, mail.get());
          ROSendCStr(a, reg->cname);
          ROSendPost(a, reg, GetRa(wn));
          ROSendLong(a, serverCompany);
        },
        nullptr);
  } else if (comment) {
    stored = Do_AddComment(mailReg, mail.get(), reg, GetRa(wn), company);
  } else {
    stored = Do_AddDescription(mailReg, mail.get(), reg, GetRa(wn), company);
  }
  if (WindowDesc(wn)) SetTablesToReload(wn);
  return stored;
}

}  // namespace

std::string PrepareNoteText(const std::string& raw, bool comment, size_t max) {
  std::string text = raw;
  if (comment && !text.empty()) {
    std::vector<char> out(text.size() + 1);
    const int n = NormalizeLineEndings(text.data(), int(text.size()), out.data(), int(out.size()), "\r");
    text.assign(out.data(), size_t(n));
  }
  if (max > 0) CutAtCharacter(text, max);
  return text;
}

void DoGetWnEFText(int wn, int cn, hstring& text, int) {
  text.copyc("");
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return;
  if (WindowFn(wn) == cn + 1) {
    // A text field (the comment and description panes) is typed into the
    // multi-line editor, other fields into the one-line editor.
    const std::string t = cd->fieldType == M4TextField ? EF3Text(wn) : EFIsOpen(wn) ? EFText(wn) : std::string();
    if (!t.empty() || EFIsOpen(wn)) {
      text.copy_data(t.data(), int(t.size()));
      return;
    }
  }
  if (cd->pUnboundName[0]) {
    const std::string name(reinterpret_cast<const char*>(cd->pUnboundName + 1), cd->pUnboundName[0]);
    text = GetWnStr(short(wn), name.c_str());
  }
}

int NoteEntryControl(int wn, bool comment) {
  // The comment pane is the definition's second pane, the description pane
  // its first (their buttons run tool actions 218 and 219).
  const WcdType* wcd = WindowWcdp(wn, 1);
  const int pane = wcd ? wcd->commentPanes[comment ? 1 : 0] : -1;
  return pane < 0 ? -1 : pane + 1;
}

bool AddComment(int wn) { return AddNote(wn, true); }

bool AddDescription(int wn) { return AddNote(wn, false); }
