#include "defs/d8lang.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

int QctMode(const uint8_t* entry) { return int16_t(uint16_t(entry[0] << 8 | entry[1])); }

// English texts of the messages that can be needed before the language
// tables are loaded: start-up, opening and closing the database, damage
// reports.
struct BuiltInText {
  int number;
  const char* text;
};
constexpr BuiltInText kBuiltInTexts[] = {
    {1378, "Database problem:"},
    {1549, "The database is in use by another program or cannot be written."},
    {1555, "The database is of another version."},
    {1556, "Database warning:"},
    {1650, "Opening database"},
    {1651, "Database closed"},
};

}  // namespace

const char* BuiltInUIText(int n) {
  for (const BuiltInText& t : kBuiltInTexts)
    if (t.number == n) return t.text;
  return nullptr;
}

void UIText(hstring& out, int number, const char* fallback) {
  out = hstring();
  if (GetThreadLangStruct() || gdefsp->mainLangStruct) HSetStr(out, number);
  if (out.empty()) out.copyc(fallback);
}

void HSetStr(hstring& s, int n) {
  s = hstring();
  if (n == 0) return;
  if (!GetThreadLangStruct() && !(gbasep && gdefsp->mainLangStruct)) {
    // Looked up before the language tables exist: the English text.
    const char* text = BuiltInUIText(n);
    if (text) s.copyc(text);
    return;
  }
  if (DoSetStr(n, s, GetThreadLangStruct())) return;
  if (DoSetStr(n, s, gdefsp->mainLangStruct)) return;
  // A language whose definitions lack one of these texts still says what
  // the program does (the database opened and closed) in English.
  if (const char* text = BuiltInUIText(n)) s.copyc(text);
}

void CSetStr(char* out, int n) {
  hstring text;
  HSetStr(text, n);
  size_t length = text.data() ? size_t(text.length()) : 0;
  if (length > 255) {
    length = 255;
    // A UTF-8 character is kept whole or left out.
    while (length > 0 && (uint8_t(text.data()[length]) & 0xC0) == 0x80) length--;
  }
  if (length) std::memcpy(out, text.data(), length);
  out[length] = 0;
}

void SetQCTs(int mode) {
  if (!gbasep->qctData || gbasep->qctSize < kQctEntrySize) return;
  m4LangState* state = ExecLangState(nullptr);
  if (!state) {
    LogCText("execp->langstate is NIL in SetQCTs()", kVerbSilent, nullptr);
    return;
  }
  langtables_t* lt = ThreadLangTables();
  // A fresh state reads mode 0 before any tables were set, so the mode
  // alone does not tell that the tables are current.
  if (state->langMode == mode && lt->upper) return;
  if (mode < 0) {
    M4Trace("langmode<0 in SetQCTs(), forcing LangEnglish", &mode, M4Long);
    mode = 0;
  }
  const uint8_t* entry = gbasep->qctData;
  int entries = gbasep->qctSize / kQctEntrySize;
  for (int i = 0; i < entries; i++) {
    const uint8_t* e = gbasep->qctData + i * kQctEntrySize;
    if (QctMode(e) == mode) {
      entry = e;
      break;
    }
  }
  lt->table2 = entry + QctTableOffset(2);
  lt->table3 = entry + QctTableOffset(3);
  lt->upper = entry + QctTableOffset(0);
  lt->table1 = entry + QctTableOffset(1);
  lt->sort1 = entry + QctTableOffset(4);
  lt->sort2 = entry + QctTableOffset(7);
  lt->sort = gbasep->charsetVariant ? lt->sort2 : lt->sort1;
  lt->table5 = entry + QctTableOffset(5);
  lt->table6 = entry + QctTableOffset(6);
  state->langMode = int16_t(mode);
}

namespace {
thread_local int t_collation_override = -1;
}

int GetThreadCollationOverride() { return t_collation_override; }

void SetThreadCollationOverride(int mode) { t_collation_override = mode; }
