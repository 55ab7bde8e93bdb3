#include "lists/u4rlselect.h"

#include <map>
#include <string>

#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4log.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4pastetext.h"
#include "commands/w4typing.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "engine/d4desc.h"
#include "lists/u4fielderr.h"
#include "lists/u4fieldhooks.h"
#include "records/m4fields.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "lists/u4strlist.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "commands/w4shell.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Selections by window, tagged with the opening's serial so that a number
// given to a new window never shows the old window's selection.
struct Tagged {
  uint32_t serial = 0;
  std::vector<int32_t> ids;
};
std::map<int, Tagged> g_selection;  // main thread only

std::vector<int32_t>* Selection(int wn) {
  const WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr;
  auto it = g_selection.find(wn);
  if (it == g_selection.end()) return nullptr;
  if (!d || it->second.serial != d->serial) {
    g_selection.erase(it);
    return nullptr;
  }
  return &it->second.ids;
}

}  // namespace

void RLSetSelectionIDs(int wn, const std::vector<int32_t>& ids) {
  WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr;
  if (!d) return;
  if (ids.empty())
    g_selection.erase(wn);
  else
    g_selection[wn] = Tagged{d->serial, ids};
  d->selrow = ids.empty() ? -1 : 0;
}

bool RLGetSelectionIDs(int wn, std::vector<int32_t>& ids) {
  ids.clear();
  const std::vector<int32_t>* s = Selection(wn);
  if (!s || s->empty() || s->size() > 1000) return false;
  ids = *s;
  return true;
}

std::vector<int32_t> RLGetSelectionIDs(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s ? *s : std::vector<int32_t>{};
}

bool RLTestSelection(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s && !s->empty();
}

int RLMarkCnt(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s ? int(s->size()) : 0;
}

bool RLFirstMarkRec(int wn, void* image) {
  const std::vector<int32_t>* s = Selection(wn);
  FileDesc2* reg = WindowRecordListFile(wn);
  if (!s || s->empty() || !reg || !image || (*s)[0] == -1) return false;
  return m4_ReadPostIDNr(reg, (*s)[0], image);
}

void RLClearSelection(int wn) {
  g_selection.erase(wn);
  if (WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr) d->selrow = -1;
}

void LSetStrm(int wn, int field, const hstring& text, const hstring& text2, int16_t flag) {
  if (text.length() <= 0) return;
  unsigned char a[256], b[256];
  text.topstr(reinterpret_cast<char*>(a), 255);
  text2.topstr(reinterpret_cast<char*>(b), 255);
  LSetStr(wn, field, a, b, flag);
}

void CalcSyslistScroll(int wn, int rows, int control) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return;
  if (control < 0) {
    const int count = WdCnt(d->r4, kR4Controls);
    for (int i = 0; i < count && control < 0; i++)
      if (const Cdesc* cd = GetCdescp(d->r4, i); cd && cd->kind == k4StringList) control = i;
  }
  if (acdesc* a = control >= 0 ? WindowAcd(wn, control) : nullptr) a->rows = rows;
}

namespace {

// The text cut to 255 bytes, not inside a UTF-8 character.
void Cut255(hstring& text) {
  int n = text.length();
  if (n <= 255) return;
  n = 255;
  while (n > 0 && (static_cast<unsigned char>(text.data()[n]) & 0xC0) == 0x80) n--;
  text.copy_data(text.data(), n);
}

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

// The e-mail address a mail window takes for a dragged record: the
// record's own, or that of the customer of a contact relation (the
// contact code itself when there is no such customer).
void MailText(int source, FileDesc2* reg, const void* image, hstring& out) {
  out.copyc("");
  if (IsClass(source, "MailCUSClass") || IsClass(source, "MailVESClass")) {
    F4GetStr(reg, image, "eMail", out);
  } else if (IsClass(source, "MailContactRelSClass") || IsClass(source, "CUDClass")) {
    F4GetStr(reg, image, "ContactCode", out);
    FileDesc2* cu = NameToVc(nullptr, "CUVc");
    if (!cu || out.length() == 0) return;
    record customer(cu);
    F4SetStr(cu, customer.get_dpr(), "Code", out);
    if (m4_ReadFirstLPMain(cu, customer.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
      hstring mail;
      F4GetStr(cu, customer.get_dpr(), "eMail", mail);
      if (mail.length()) out = mail;
    }
  }
}

int MatrixRows(int wn) {
  const MatrixDesc* m = WindowMatrix(wn);
  handle_dummy_struct* h = MatGeth(wn);
  if (!m || m->rowLength <= 0 || !h) return 0;
  return m4blocksize(h) / m->rowLength;
}

// Pastes the texts one after the other into the field of a register
// window: a header field takes each in turn; a matrix field fills rows
// from the current one on, appending rows up to the matrix's maximum.
void PasteTexts(int target, const std::vector<hstring>& texts, const unsigned char* name, bool matrixField,
                int currentRow, const char* pasteClass) {
  FileDesc2* reg = WindowFile(target);
  const MatrixDesc* m = WindowMatrix(target);
  const bool select = std::strcmp(pasteClass, "PerSClass") != 0 && std::strcmp(pasteClass, "PasteCurTime") != 0;
  int cur = currentRow;
  bool first = true;
  for (const hstring& text : texts) {
    int row = -1;
    if (m && matrixField) {
      const int count = MatrixRows(target);
      const int last = first ? count - 1 : count;
      row = cur >= 0 && cur <= last ? cur : last;
      if (m->rows > 0 && row >= m->rows) {
        LogCText("Dropped rows past the matrix's last row are not pasted", kVerbSilent, nullptr);
        return;
      }
    }
    first = false;
    if (text.length() == 0) {
      cur++;
      continue;
    }
    const int before = MatrixRows(target);
    WindowFieldGoto(target, reg, nullptr, row, name, true);
    // What the user had begun to type for the paste-special search (the
    // part after the last separator of a code list) gives way to the text.
    if (select) {
      unsigned char typed[256];
      GetWnEFText(target, typed);
      int from = 0;
      PSSearchString(typed, &from, nullptr, nullptr);
      EFSetSelect(target, from, int(EFText(target).size()));
    }
    EFPaste(int16_t(target), text, 0, false);
    EFDesel(target);
    if (matrixField) {
      cur += MatrixRows(target) - before;
      WindowFieldGoto(target, reg, nullptr, MatrixRows(target), name, false);
    }
    cur++;
  }
}

}  // namespace

void PasteDropField(int source, int target, int field) {
  WindDesc* td = WindowDesc(target);
  if (!WindowOpen(source) || !td) return;
  EFGoto(short(target), short(field), 0);
  const int pasteWn = td->pswn;
  td->pswn = 0;
  EFDeselNoAfter(target);
  FileDesc2* reg = WindowFile(target);
  unsigned char name[32] = {0};
  bool matrixField = false;
  int currentRow = -1;
  const Cdesc* cd = GetCdescp(short(target), short(field - 1));
  const std::string pasteClass = cd ? std::string(cd->pasteClass, strnlen(cd->pasteClass, sizeof cd->pasteClass)) : "";
  if (reg) {
    const int fo = EFGetFo(target, field);
    if (fo >= 0) {
      if (const FieldDesc* fd = FieldFoDesc(reg, fo)) std::memcpy(name, fd->name, sizeof name);
    } else {
      const int rfo = EFRowGetFo(target, field);
      MatRowNr(target, field, &currentRow);
      if (const RowFieldDesc* rd = RowFieldFoDesc(reg, int16_t(WindowMatRowType(target, currentRow)), rfo)) {
        std::memcpy(name, rd->name, sizeof name);
        matrixField = true;
      }
    }
  }
  // A row dragged out of an archive window pastes its record's first key
  // (wired when the native archive list's drag records the dragged row).
  std::vector<int32_t> ids;
  FileDesc2* sreg = WindowRecordListFile(source);
  const bool haveRows = RLGetSelectionIDs(source, ids) && sreg;
  if (reg && WindowType(source) != 0) {
    std::vector<hstring> texts;
    const bool mail = strcasecmp(reg->cname, "MailVc") == 0;
    for (int32_t id : haveRows ? ids : std::vector<int32_t>{}) {
      hstring text;
      record rec(sreg);
      if (id != -1 && m4_ReadPostIDNr(sreg, id, rec.get_dpr())) {
        if (mail)
          MailText(source, sreg, rec.get_dpr(), text);
        else
          rec.get_as_string(0, text);
      }
      Cut255(text);
      texts.push_back(text);
    }
    PasteTexts(target, texts, name, matrixField, currentRow, pasteClass.c_str());
    if (!texts.empty() && pasteWn > 0 && WindowOpen(pasteWn)) CloseCmd(pasteWn, false);
    return;
  }
  if (reg) {
    // A string list: the first word of the selected row's first cell.
    const int row = SelList(source);
    if (row < 0) return;
    hstring cell;
    LM4GetCell(source, row, cell);
    const std::string text = Str(cell);
    const std::string word = text.substr(0, text.find(' '));
    if (word.empty()) return;
    hstring h;
    h.copyc(word.c_str());
    Cut255(h);
    PasteTexts(target, {h}, name, matrixField, currentRow, pasteClass.c_str());
    return;
  }
  // A settings window: each selected row's text into the block's field.
  BlockDesc* block = WindowBlock(short(target));
  if (!block || !haveRows) return;
  const int fo = EFGetFo(target, field);
  const FieldDesc* fd = fo >= 0 ? BlockFieldFoDesc(block, fo) : nullptr;
  if (!fd) return;
  for (int32_t id : ids) {
    record rec(sreg);
    if (id == -1 || !m4_ReadPostIDNr(sreg, id, rec.get_dpr())) continue;
    hstring text;
    rec.get_as_string(0, text);
    Cut255(text);
    if (text.length() == 0) continue;
    WindowFieldGoto(target, nullptr, block, -1, fd->name, true);
    EFPaste(int16_t(target), text, 0, false);
    EFDesel(target);
  }
}
