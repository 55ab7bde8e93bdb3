#include "records/m4setvalues.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8sets.h"
#include "files/f4log.h"
#include "base/m4handle.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"


namespace {

void ToPstr(const std::string& s, unsigned char* out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, s.data(), n);
}

// One thread's recent value-set answers. An answer holds while the set
// and text generations it was read under stand, for the same thread and
// main language structures (structures are never freed, so their
// addresses are not reused).
struct SetTextMemo {
  bool filled = false;
  bool found = false;
  short set = 0;
  int value = 0;
  int index = 0;
  const LangStructType* thread = nullptr;
  const LangStructType* main = nullptr;
  uint64_t setsGeneration = 0, textsGeneration = 0;
  std::string text;
};
constexpr uint32_t kSetTextMemoSize = 64;
thread_local SetTextMemo t_setTextMemo[kSetTextMemoSize];

// The language structure whose value sets are read.
LangStructType* ValueSetLang(bool mainFirst) {
  LangStructType* thread = GetThreadLangStruct();
  LangStructType* main = gdefsp->mainLangStruct;
  LangStructType* order[2] = {thread, main};
  if (mainFirst) std::swap(order[0], order[1]);
  for (LangStructType* lang : order)
    if (LangHasValueSets(lang)) return lang;
  return nullptr;
}

// The structure whose string sets are read: the thread's when it has any,
// else the main one when it has any, else the thread's.
LangStructType* StrSetLang() {
  LangStructType* thread = GetThreadLangStruct();
  if (LangHasStrSets(thread)) return thread;
  if (LangHasStrSets(gdefsp->mainLangStruct)) return gdefsp->mainLangStruct;
  return thread;
}

std::string UIText(LangStructType* lang, int32_t number) {
  hstring text;
  if (!DoSetStr(number, text, lang)) return std::string();
  return Str(text);
}

// The registration tables of the language the thread reads. Entries a
// later definition run left out (state 5) are not offered.
template <typename T>
std::vector<T> Listed(std::vector<T> all) {
  std::vector<T> out;
  for (T& e : all)
    if (e.state != 5) out.push_back(std::move(e));
  return out;
}
std::vector<RegisterEntry> RegisterRegs() { return Listed(GetRegsRecp()); }
std::vector<StDesc> SettingRegs() { return Listed(GetStRecp()); }
std::vector<ModDesc> ModuleRegs() { return Listed(GetModsRecp()); }
std::vector<Rp2Desc> MaintRegs() { return Listed(GetMcwRecp()); }

// Set -1 by code: the first listed registration of the register.
bool SysSetRegisterFromID(const hstring& code, int* index, hstring& text) {
  const std::vector<RegisterEntry> regs = RegisterRegs();
  for (size_t i = 0; i < regs.size(); i++) {
    if (regs[i].registerName != Str(code)) continue;
    text = HstrOf(regs[i].firstTitle);
    if (index) *index = int(i);
    return true;
  }
  return false;
}

bool SysSetRegisterFromStr(const hstring& text, std::string* code) {
  for (const RegisterEntry& r : RegisterRegs()) {
    if (!HstrOf(r.firstTitle).ueq(text)) continue;
    *code = r.registerName;
    return true;
  }
  return false;
}

bool SysSetSettingsFromStr(const hstring& text, std::string* code) {
  for (const StDesc& r : SettingRegs()) {
    if (!HstrOf(r.title).ueq(text)) continue;
    *code = r.registerName;
    return true;
  }
  return false;
}

// The register-set rule of GetStrSetFromStr (sets -3, -10, -12).
void RegisterCodeOfText(const hstring& text, bool syncedOnly, std::string* code) {
  if (text.length() == 0) return;
  if (SysSetRegisterFromStr(text, code)) return;
  if (SysSetSettingsFromStr(text, code)) return;
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg || (syncedOnly && reg->syncDirection != 1)) continue;
    if (Str(text) == reg->cname) {
      *code = reg->cname;
      return;
    }
  }
  *code = Str(text);
  if (code->size() > 255) code->resize(255);
}

// The mail tags as the window shell keeps them.
static std::vector<MailTag> mail_tags() {
  std::vector<MailTag> tags;
  gRecordsHooks.mailTags(tags);
  return tags;
}

void SysSetMailTagsFromNr(short set, int pos, hstring& text, hstring& code) {
  if (pos == 0) {
    code = HstrOf("_");
    HSetStr(text, set == -8 ? 38200 : 38201);
    return;
  }
  const std::vector<MailTag> tags = mail_tags();
  if (pos < 0 || size_t(pos) > tags.size()) return;
  const MailTag& tag = tags[size_t(pos - 1)];
  code = HstrOf(tag.code);
  text = HstrOf(tag.text.empty() ? tag.code : tag.text);
}

void SysSetMailTagsFromID(short set, const hstring& code, int* index, hstring& text) {
  if (code.eqc("_")) {
    if (index) *index = 0;
    if (set == -9) HSetStr(text, 38201);
    return;
  }
  const std::vector<MailTag> tags = mail_tags();
  for (size_t i = 0; i < tags.size(); i++) {
    if (tags[i].code != Str(code)) continue;
    text = HstrOf(tags[i].text);
    if (index) *index = int(i + 1);
    return;
  }
}

std::string SysSetMailTagsFromStr(short set, const hstring& text) {
  hstring none;
  HSetStr(none, set == -8 ? 38200 : 38201);
  if (text.eq(none)) return "_";
  for (const MailTag& tag : mail_tags())
    if (tag.text == Str(text)) return tag.code;
  return std::string();
}

// Set -13: the record at pos of "POSButtonGroupsVc" by its main key. A
// register without "Code" or "Comment" lists empty entries (logged once)
// rather than stopping the program.
void PosButtonGroupFromNr(int pos, hstring& text, hstring& code) {
  record rec("POSButtonGroupsVc");
  if (!rec.get_fnr() || pos < 0) return;
  int32_t position = -1, positionRecid = -1;
  for (int i = 0; m4_LoopCKey(rec.get_fnr(), nullptr, rec.get_dpr(), 0, true, &position, &positionRecid); i++) {
    if (i != pos) continue;
    if (RecordFieldNumber(rec.get_fnr(), "Code") < 0 || RecordFieldNumber(rec.get_fnr(), "Comment") < 0) {
      static std::atomic<bool> logged{false};
      if (!logged.exchange(true))
        LogCText("Fieldname not found F4GetStr: POSButtonGroupsVc lacks Code or Comment", kVerbSilent, nullptr);
      return;
    }
    rec.get_string("Code", code);
    rec.get_string("Comment", text);
    return;
  }
}

bool RegisterExportable(const FileDesc2* reg) {
  return (reg->flags & kRegStored) && !(reg->flags & kRegVirtual) && reg->lastKey >= 0 && !reg->simple &&
         reg->impExpLevel != 0;
}

// SysSetVcFromID and DBSysSetVcFromID; dbForm marks registers that are not
// exported "notexpimp".
void VcFromID(const hstring& code, int* index, hstring& text, bool dbForm) {
  text = hstring();
  if (code.length() == 0) return;
  const std::string name = Str(code);
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg || name != reg->cname) continue;
    if (index) *index = inr - 1;
    text = HstrOf(reg->cname);
    if (dbForm && !RegisterExportable(reg)) {
      text = HstrOf("notexpimp");
      return;
    }
  }
  for (const RegisterEntry& r : RegisterRegs())
    if (r.registerName == name) {
      text = HstrOf(r.firstTitle);
      return;
    }
  for (const StDesc& r : SettingRegs())
    if (r.registerName == name) {
      text = HstrOf(r.title);
      return;
    }
  text = code;
}

}  // namespace

void USetStr(hstring& out, int n) { HSetStr(out, n); }

bool GetStrSetDesc(short set, std::vector<StrSetEntry>* out, LangStructType** from) {
  LangStructType* lang = StrSetLang();
  if (from) *from = lang;
  return FindStrSet(lang, set, out);
}

bool SysSetSettingsFromID(const char* windowClass, int* index, StDesc* out) {
  if (!windowClass) return false;
  const std::vector<StDesc> settings = GetStRecp();
  bool found = false;
  for (size_t i = 0; i < settings.size(); i++) {
    if (settings[i].windowClass != windowClass) continue;
    *out = settings[i];
    found = true;
    if (settings[i].state != 5) {
      if (index) *index = int(i);
      return true;
    }
  }
  return found;
}

bool SysSetReportsFromrepname(const hstring& name, Rp2Desc* out) {
  std::optional<Rp2Desc> found = ReportNamed(Str(name));
  if (found) *out = std::move(*found);
  return found.has_value();
}

void SysSetVcFromID(const hstring& code, int* index, hstring& text) { VcFromID(code, index, text, false); }

void DBSysSetVcFromID(const hstring& code, int* index, hstring& text) { VcFromID(code, index, text, true); }

void SysSyncSetVcFromID(int direction, const hstring& code, int* index, hstring& text) {
  text = hstring();
  if (code.length() == 0) return;
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (reg && reg->syncDirection == direction && Str(code) == reg->cname && index) *index = inr - 1;
  }
  text = code;
}

void SysSetMaintFromID(const hstring& code, int* index, hstring& text) {
  const std::vector<Rp2Desc> regs = MaintRegs();
  for (size_t i = 0; i < regs.size(); i++) {
    if (!HstrOf(regs[i].name).ueq(code)) continue;
    if (index) *index = int(i);
    text = HstrOf(regs[i].title);
    return;
  }
}

void GetSetFromID(short set, int value, int* index, hstring& text) {
  if (set == -11) {
    text = hstring();
    text.catlong(value);
    if (index) *index = 0;
    if (value >= 1 && value <= NumberOfCompanies()) {
      std::string name, shortName;
      GetCompanyName(value, &name, &shortName);
      text = HstrOf(shortName);
      if (index) *index = value - 1;
    }
    return;
  }
  // Lists and reports ask for the same few values over and over: each
  // thread keeps its recent answers while no set and no text changed.
  const uint64_t setsGeneration = SetsGeneration(), textsGeneration = LangTextsGeneration();
  LangStructType* const thread = GetThreadLangStruct();
  LangStructType* const main = gdefsp->mainLangStruct;
  SetTextMemo& memo = t_setTextMemo[(uint32_t(set) * 31u + uint32_t(value)) % kSetTextMemoSize];
  if (memo.filled && memo.set == set && memo.value == value && memo.thread == thread && memo.main == main &&
      memo.setsGeneration == setsGeneration && memo.textsGeneration == textsGeneration) {
    if (memo.found) {
      if (index) *index = memo.index;
      text.copy_data(memo.text.data(), int(memo.text.size()));
    } else {
      text = hstring();
      text.catlong(value);
      if (index) *index = 0;
    }
    return;
  }
  text = hstring();
  text.catlong(value);
  if (index) *index = 0;
  memo.filled = false;
  LangStructType* lang = ValueSetLang(set >= 121 && set <= 254);
  int at = 0;
  int32_t number = 0;
  const bool found = lang && FindValueSetEntry(lang, set, value, &at, &number, nullptr);
  hstring foundText;
  const bool hasText = found && DoSetStr(number, foundText, lang);
  if (found && index) *index = at;
  if (hasText) text = foundText;
  memo.set = set;
  memo.value = value;
  memo.thread = thread;
  memo.main = main;
  memo.setsGeneration = setsGeneration;
  memo.textsGeneration = textsGeneration;
  memo.found = found;
  memo.index = at;
  memo.text.assign(text.data() ? text.data() : "", size_t(text.length()));
  memo.filled = true;
}

void GetSetFromNr(short set, int pos, unsigned char* text, int* value) {
  text[0] = 0;
  *value = 0;
  if (set == -11) {
    if (pos >= 0 && pos < NumberOfCompanies()) {
      std::string name, shortName;
      GetCompanyName(pos + 1, &name, &shortName);
      ToPstr(shortName, text);
      *value = pos + 1;
    }
    return;
  }
  LangStructType* lang = ValueSetLang(false);
  std::vector<ValueSetEntry> entries;
  if (!lang || !FindValueSet(lang, set, &entries) || pos < 0 || size_t(pos) >= entries.size()) return;
  ToPstr(UIText(lang, entries[size_t(pos)].stringNumber), text);
  *value = entries[size_t(pos)].value;
}

// Sets -4 and -5 read the report criteria window of the front window's
// mother: a record of "RcVc" whose "f2" names a register. Set -4 lists
// that register's keys; set -5 the register rows (kinds 2 and 16, of that
// register when "f2" is given) of the report-generator definition ("RepGenVc")
// held by the mother's own mother.
static void ReportSpecSetFromNr(short set, int pos, hstring& text, hstring& code) {
  void* spec = nullptr;
  void* def = nullptr;
  gRecordsHooks.frontMotherRecords(&spec, &def);
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc || pos < 0) return;
  std::string f2;
  if (spec) {
    hstring value;
    F4GetStr(rc, spec, "f2", value);
    f2 = Str(value);
  }
  if (set == -4) {
    FileDesc2* reg = f2.empty() ? nullptr : NameToVc(gdefsp, f2.c_str());
    if (!reg || pos > reg->lastKey) return;
    const KeyDesc* k = FirstKey(reg);
    for (int i = 0; i < pos; i++) k = NextKey(k);
    text = HstrOf(std::string(reinterpret_cast<const char*>(k->name + 1), k->name[0]));
    code = text;
    return;
  }
  FileDesc2* gen = NameToVc(gdefsp, "RepGenVc");
  if (!def || !gen) return;
  const int fo = FileMatHfOff(gen);
  const ArDesc* matrix = FileMatrix(gen);
  if (fo < 0 || !matrix || matrix->rowLength <= 0) return;
  m4handle rows;
  rows.copy(GetSlot(static_cast<char*>(def) + fo));
  const RowFieldDesc* cond1 = ArFldFDescC("Cond1", 1, matrix);
  const RowFieldDesc* cond2 = ArFldFDescC("Cond2", 1, matrix);
  if (!cond1) return;
  const int count = rows.length() / matrix->rowLength;
  for (int r = 0, seen = 0; r < count; r++) {
    const unsigned char* row = rows.data() + size_t(r) * size_t(matrix->rowLength);
    int16_t kind;
    std::memcpy(&kind, row, sizeof kind);
    if (kind != 2 && kind != 16) continue;
    if (!f2.empty()) {
      if (!cond2) continue;
      hstring c2;
      GetDBStr(reinterpret_cast<const hstring*>(row + cond2->fo), c2);
      if (Str(c2) != f2) continue;
    }
    if (seen++ == pos) {
      hstring c1;
      GetDBStr(reinterpret_cast<const hstring*>(row + cond1->fo), c1);
      text = c1;
      code = c1;
      return;
    }
  }
}

void GetStrSetFromNr(short set, int pos, hstring& text, hstring& code) {
  text = hstring();
  code = hstring();
  if (set > 0) {
    LangStructType* lang = nullptr;
    std::vector<StrSetEntry> entries;
    if (!GetStrSetDesc(set, &entries, &lang) || pos < 0 || size_t(pos) >= entries.size()) return;
    text = HstrOf(UIText(lang, entries[size_t(pos)].stringNumber));
    code.copyc(entries[size_t(pos)].code);
    return;
  }
  switch (set) {
    case -1: {
      const std::vector<RegisterEntry> regs = RegisterRegs();
      if (pos < 0 || size_t(pos) >= regs.size()) return;
      code = HstrOf(regs[size_t(pos)].registerName);
      text = HstrOf(regs[size_t(pos)].firstTitle);
      return;
    }
    case -2: {
      const std::vector<ModDesc> mods = ModuleRegs();
      if (pos < 0 || size_t(pos) >= mods.size()) return;
      code = HstrOf(mods[size_t(pos)].code);
      text = HstrOf(mods[size_t(pos)].name);
      return;
    }
    case -3:
    case -10:
    case -12: {
      FileDesc2* reg = pos >= 0 && pos < RegisterCount() ? GetFideFromInr(pos + 1) : nullptr;
      if (!reg) return;
      code = HstrOf(reg->cname);
      text = code;
      if (set == -3) {
        SysSetVcFromID(code, nullptr, text);
      } else if (set == -12) {
        DBSysSetVcFromID(code, nullptr, text);
      } else if (reg->syncDirection != 1) {
        code = hstring();
      } else {
        SysSetVcFromID(code, nullptr, text);
      }
      return;
    }
    case -6: {
      BlockDesc* block = pos >= 0 && pos < BlockCount() ? GetBlpFromIntNr(pos) : nullptr;
      if (!block) return;
      // The settings window's title, else the block's name.
      code = HstrOf(block->cname);
      const std::string title = gRecordsHooks.blockDisplayName(block->cname);
      text = title.empty() ? code : HstrOf(title);
      return;
    }
    case -7: {
      const std::vector<Rp2Desc> regs = MaintRegs();
      if (pos < 0 || size_t(pos) >= regs.size()) return;
      code = HstrOf(regs[size_t(pos)].name);
      text = HstrOf(regs[size_t(pos)].title);
      return;
    }
    case -8:
    case -9:
      SysSetMailTagsFromNr(set, pos, text, code);
      return;
    case -11:
      if (pos >= 0 && pos < NumberOfCompanies()) {
        std::string name, shortName;
        GetCompanyName(pos + 1, &name, &shortName);
        text = HstrOf(shortName);
        code.catlong(pos + 1);
      }
      return;
    case -13:
      PosButtonGroupFromNr(pos, text, code);
      return;
    case -4:
    case -5:
      ReportSpecSetFromNr(set, pos, text, code);
      return;
    default:  // 0
      return;
  }
}

void GetStrSetFromID(short set, const hstring& code, int* index, hstring& text) {
  text = code;
  if (index) *index = 0;
  switch (set) {
    case 0:
      return;
    case -1:
      (void)SysSetRegisterFromID(code, index, text);
      return;
    case -2: {
      const std::vector<ModDesc> mods = ModuleRegs();
      for (size_t i = 0; i < mods.size(); i++)
        if (mods[i].code == Str(code)) {
          text = HstrOf(mods[i].name);
          if (index) *index = int(i);
          return;
        }
      return;
    }
    case -3:
      SysSetVcFromID(code, index, text);
      return;
    case -12:
      DBSysSetVcFromID(code, index, text);
      return;
    case -10:
      SysSyncSetVcFromID(1, code, index, text);
      return;
    case -7:
      SysSetMaintFromID(code, index, text);
      return;
    case -8:
    case -9:
      SysSetMailTagsFromID(set, code, index, text);
      return;
    default:
      break;
  }
  LangStructType* lang = StrSetLang();
  int at = 0;
  int32_t number = 0;
  if (!FindStrSetEntry(lang, set, code.data() ? code.data() : "", size_t(code.length()), &at, &number, nullptr))
    return;
  HSetStr(text, number);
  if (index) *index = at;
}

void GetStrSetFromStr(short set, const hstring& text, unsigned char* code) {
  // The first 60 characters of the text, never splitting one.
  const std::string whole = Str(text);
  size_t at = 0;
  for (int chars = 0; at < whole.size() && chars < 60; chars++) {
    at++;
    while (at < whole.size() && (static_cast<unsigned char>(whole[at]) & 0xC0) == 0x80) at++;
  }
  const std::string first60 = whole.substr(0, at);
  std::string result = first60;
  switch (set) {
    case 0:
    case -4:
    case -5:
    case -6:
    case -7:
      break;
    case -3:
    case -12:
      RegisterCodeOfText(text, false, &result);
      break;
    case -10:
      RegisterCodeOfText(text, true, &result);
      break;
    case -8:
    case -9:
      result = SysSetMailTagsFromStr(set, text);
      break;
    case -2:
      for (const ModDesc& r : ModuleRegs())
        if (HstrOf(r.name).ueq(text)) {
          result = r.code;
          break;
        }
      break;
    case -1:
      (void)SysSetRegisterFromStr(text, &result);
      break;
    default: {
      std::vector<StrSetEntry> entries;
      if (!GetStrSetDesc(set, &entries)) break;
      bool found = false;
      for (const StrSetEntry& e : entries) {
        hstring entryText;
        HSetStr(entryText, e.stringNumber);
        if (entryText.ueq(text) || Str(text) == e.code) {
          result = e.code;
          found = true;
          break;
        }
      }
      if (!found && set != 6 && set != 52) result.clear();
      break;
    }
  }
  ToPstr(result, code);
}

int16_t SetValueOfText(short set, const hstring& text) {
  const int16_t leading = int16_t(text.parse_long());
  if (set == -11) {
    for (int company = 1; company <= NumberOfCompanies(); company++) {
      std::string name, shortName;
      GetCompanyName(company, &name, &shortName);
      if (!name.empty() && HstrOf(name).ueq(text)) return int16_t(company);
    }
    return leading;
  }
  LangStructType* lang = ValueSetLang(false);
  std::vector<ValueSetEntry> entries;
  if (!lang || !FindValueSet(lang, set, &entries)) return leading;
  for (const ValueSetEntry& e : entries)
    if (HstrOf(UIText(lang, e.stringNumber)).ueq(text)) return int16_t(e.value);
  return leading;
}
