#include "commands/w4listsel.h"

#include <algorithm>

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "links/l4reports.h"
#include "commands/w4selectstr.h"
#include "commands/w4shell.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "values/m4textsearch.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "lists/u4strsel.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "winmgr/w4company.h"
#include "winmgr/w4winmgrenv.h"

namespace {

char g_docName[41];  // used when the global record is not set up

void Put(char* out, const std::string& text) {
  if (!out) return;
  size_t n = text.size() > 40 ? 40 : text.size();
  // A cut never splits a UTF-8 character.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string Get(const record& r, const char* field) {
  hstring v;
  r.get_string(field, v);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

// Document types a user-defined document may have: the procedure name's
// type (-1 for one of no document type).
int DocType(const std::string& proc) {
  if (proc == "KeyRn") return 0;
  if (proc == "VAT2Rn") return 3;
  if (proc == "ICACRn") return 4;
  if (proc == "CashFlowRn") return 5;
  return -1;
}

const char* DefClassOfType(int type) {
  switch (type) {
    case 0: return "UserDefRepKeyDClass";
    case 1: return "UserDefRepBalDClass";
    case 2: return "UserDefRepResDClass";
    case 3: return "UserDefRepVATDClass";
    case 4: return "UserDefRepICACDClass";
    case 5: return "UserDefRepCashFlowDClass";
    default: return "UserDefRepDClass";
  }
}

// Report types by procedure name for a registered "UserDefRepDClass"
// entry (other names: type 0 with the generic class).
int ReportType(const std::string& proc) {
  static const char* const kNames[] = {"KeyRn", "BalRn", "ResRn", "VAT2Rn", "ICACRn", "CashFlowRn"};
  for (int t = 0; t < 6; t++)
    if (proc == kNames[t]) return t;
  return -1;
}

// The criteria class of a user-defined report type, and with module
// "modCons" current.
const char* ReportSpecClass(int type, bool cons) {
  switch (type) {
    case 0: return cons ? "KeyConsRClass" : "KeyRClass";
    case 1: return cons ? "ConsBalRClass" : "BalRClass";
    case 2: return cons ? "ConsResRClass" : "ResRClass";
    case 3: return "VATRClass";
    case 4: return "ICACRClass";
    case 5: return "CashFlowRClass";
    default: return "";
  }
}

bool ReadUserDef(record& r, const std::string& shortName) {
  if (!r.get_fnr()) return false;
  r.set_string("shortname", hstring().copyc(shortName.c_str()));
  return m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr);
}

// Flag 0: the row-th listed document entry.
void ResolveListed(int row, const char* select, char* procName, char* specClass, char* defClass, char* shortName) {
  const std::string filter = select ? select : "";
  int n = 0;
  for (const Rp2Desc& e : GetDocRecp()) {
    if (!TestModule(e.module.c_str()) || e.state == 5) continue;
    if (!filter.empty() && !strcasestr(e.title.c_str(), filter.c_str())) continue;
    if (n++ != row) continue;
    Put(procName, e.name);
    Put(specClass, e.windowClass);
    Put(defClass, e.third);
    if (e.third != "UserDefRepDClass") return;
    // A registered user-defined report: named through its own record,
    // which is made on first use.
    record user("UserDefRepVc");
    if (!user.get_fnr()) return;
    if (ReadUserDef(user, e.name)) {
      Put(procName, Get(user, "repname"));
      if (e.windowClass.empty()) Put(specClass, Get(user, "critname"));
      Put(defClass, Get(user, "defname"));
      Put(shortName, Get(user, "shortname"));
      return;
    }
    const int type = ReportType(e.name);
    user = record("UserDefRepVc");
    user.set_string("shortname", hstring().copyc(e.name.c_str()));
    user.set_string("repname", hstring().copyc(e.name.c_str()));
    user.set_string("critname", hstring().copyc(e.windowClass.c_str()));
    user.set_string("defname", hstring().copyc(DefClassOfType(type)));
    user.set_integer("Type", int16_t(type < 0 ? 0 : type));
    (void)RecordStore(user.get_fnr(), user.get_dpr(), false);
    Put(shortName, e.name);
    return;
  }
}

// Flag 1: a user-defined document; false when it has no record (then
// resolved as a listed row).
bool ResolveUserDefined(const std::string& text, const std::string& second, char* procName, char* specClass,
                        char* defClass, char* shortName) {
  record user("UserDefRepVc");
  if (!user.get_fnr()) return false;
  if (!ReadUserDef(user, text) && !text.empty()) {
    const int type = DocType(second);
    record made("UserDefRepVc");
    made.set_string("shortname", hstring().copyc(text.c_str()));
    made.set_string("repname", hstring().copyc(second.c_str()));
    Put(shortName, text);
    Put(procName, second);
    std::string crit = specClass ? specClass : "";
    if (type >= 0) {
      made.set_string("defname", hstring().copyc(DefClassOfType(type)));
      made.set_integer("Type", int16_t(type));
      if (type == 5) crit = "CashFlowRClass";
      else if (type == 3) crit = "VATRClass";
      else if (type == 0) crit = "KeyRClass";
    }
    made.set_string("critname", hstring().copyc(crit.c_str()));
    (void)RecordStore(made.get_fnr(), made.get_dpr(), false);
  }
  if (!ReadUserDef(user, text)) return false;
  const int type = user.get_integer("Type");
  std::string proc = Get(user, "repname");
  std::string crit = Get(user, "critname");
  const bool cons = CurrentModule() == "modCons";
  if (type == 5) crit = cons ? "CashFlowConsRClass" : "CashFlowRClass";
  else if (type == 3) crit = "VATDRClass";
  else if (type == 0) crit = cons ? "KeyConsDRClass" : "KeyDRClass";
  if (type == 3) proc = "VATRForm";
  else if (type == 0) proc = "KFRForm";
  std::string def = Get(user, "defname");
  if (def.empty() && (type == 0 || type == 3 || type == 5)) def = DefClassOfType(type);
  Put(procName, proc);
  Put(specClass, crit);
  Put(defClass, def);
  Put(shortName, Get(user, "shortname"));
  return true;
}

// The selected entry of a function table: the row-th entry of the
// current module with a level other than 5 whose title matches the
// select string (every word, or one substring); none past the end.
const Rp2Desc* NthEntry(const std::vector<Rp2Desc>& table, int row, const std::string& select,
                              bool everyWord) {
  int n = 0;
  for (const Rp2Desc& e : table) {
    if (!TestModule(e.module.c_str()) || e.state == 5) continue;
    if (!select.empty()) {
      const bool match = everyWord ? SelectStringMatch(e.title, select)
                                   : InString(hstring().copyc(e.title.c_str()), hstring().copyc(select.c_str())) != 0;
      if (!match) continue;
    }
    if (n++ == row) return &e;
  }
  return nullptr;
}

// The report table with the rows of one select string, kept while the
// tables, the thread's languages, the select string and the modules the
// entries belong to test the same: a list maps its rows one by one, and
// reading and filtering the whole table for each would cost a pass per
// row. Main thread only.
struct ReportRows {
  uint64_t generation = 0;
  const void* lang = nullptr;
  const void* curLang = nullptr;
  std::string select;
  std::vector<std::string> modules;  // distinct modules of the table
  std::vector<bool> moduleOn;        // TestModule of each
  std::vector<Rp2Desc> table;
  std::vector<size_t> rows;          // the listed entries, in order
};

const Rp2Desc* CachedReport(int row, const std::string& select) {
  static ReportRows cache;
  const uint64_t generation = RegTablesGeneration();
  const void* lang = GetThreadLangStruct();
  const void* curLang = GetThreadCurLangStruct();
  bool same = cache.generation == generation && cache.lang == lang && cache.curLang == curLang &&
              cache.select == select;
  for (size_t i = 0; same && i < cache.modules.size(); i++)
    same = TestModule(cache.modules[i].c_str()) == cache.moduleOn[i];
  if (!same) {
    cache = ReportRows();
    cache.generation = generation;
    cache.lang = lang;
    cache.curLang = curLang;
    cache.select = select;
    cache.table = GetRepRecp();
    for (const Rp2Desc& e : cache.table)
      if (std::find(cache.modules.begin(), cache.modules.end(), e.module) == cache.modules.end()) {
        cache.modules.push_back(e.module);
        cache.moduleOn.push_back(TestModule(e.module.c_str()));
      }
    for (size_t i = 0; i < cache.table.size(); i++) {
      const Rp2Desc& e = cache.table[i];
      if (!TestModule(e.module.c_str()) || e.state == 5) continue;
      if (!select.empty() && !SelectStringMatch(e.title, select)) continue;
      cache.rows.push_back(i);
    }
  }
  return row >= 0 && size_t(row) < cache.rows.size() ? &cache.table[cache.rows[size_t(row)]] : nullptr;
}

// Flag 1 of the report list: a user-defined report; false when it has no
// record (then resolved as a listed row).
bool ResolveUserReport(const std::string& text, const std::string& second, char* procName, char* specClass,
                       char* defClass, char* shortName) {
  record user("UserDefRepVc");
  if (!user.get_fnr()) return false;
  if (!ReadUserDef(user, text) && !text.empty()) {
    const int type = ReportType(second);
    record made("UserDefRepVc");
    made.set_string("shortname", hstring().copyc(text.c_str()));
    made.set_string("repname", hstring().copyc(second.c_str()));
    Put(shortName, text);
    Put(procName, second);
    made.set_integer("Type", int16_t(type < 0 ? 0 : type));
    made.set_string("defname", hstring().copyc(type >= 0 ? DefClassOfType(type) : (defClass ? defClass : "")));
    made.set_string("critname", hstring().copyc(ReportSpecClass(type < 0 ? 0 : type, false)));
    (void)RecordStore(made.get_fnr(), made.get_dpr(), false);
  }
  if (!ReadUserDef(user, text)) return false;
  const int type = user.get_integer("Type");
  const bool cons = CurrentModule() == "modCons";
  std::string crit = Get(user, "critname");
  if (cons && ReportSpecClass(type, true)[0]) crit = ReportSpecClass(type, true);
  else if (crit.empty()) crit = ReportSpecClass(type, false);
  std::string def = Get(user, "defname");
  if (def.empty()) def = DefClassOfType(type >= 0 && type <= 5 ? type : -1);
  Put(procName, Get(user, "repname"));
  Put(specClass, crit);
  Put(defClass, def);
  Put(shortName, Get(user, "shortname"));
  return true;
}

}  // namespace

void GetRsWSel2(int row, const char* rowText, const char* secondText, const char* select, int flag, char* procName,
                char* specClass, char* defClass, char* shortName) {
  if (row < 0) return;
  const std::string text = rowText ? rowText : "";
  const std::string second = secondText ? secondText : "";
  if (flag == 1 && ResolveUserReport(text, second, procName, specClass, defClass, shortName)) return;
  if (flag == 2) {
    Put(procName, second);
    Put(specClass, "RepGenRClass");
    return;
  }
  const Rp2Desc* e = CachedReport(row, select ? select : "");
  if (!e) return;
  Put(procName, e->name);
  Put(specClass, e->windowClass);
  Put(defClass, e->third);
  if (e->third != "UserDefRepDClass") return;
  record user("UserDefRepVc");
  if (!user.get_fnr()) return;
  if (ReadUserDef(user, e->name)) {
    Put(procName, Get(user, "repname"));
    if (e->windowClass.empty()) Put(specClass, Get(user, "critname"));
    Put(defClass, Get(user, "defname"));
    Put(shortName, Get(user, "shortname"));
    return;
  }
  const int type = ReportType(e->name);
  record made("UserDefRepVc");
  made.set_string("shortname", hstring().copyc(e->name.c_str()));
  made.set_string("repname", hstring().copyc(e->name.c_str()));
  made.set_string("critname", hstring().copyc(e->windowClass.c_str()));
  made.set_string("defname", hstring().copyc(DefClassOfType(type)));
  made.set_integer("Type", int16_t(type < 0 ? 0 : type));
  (void)RecordStore(made.get_fnr(), made.get_dpr(), false);
  Put(shortName, e->name);
}

void GetRsWSel(int wn, int row, char* procName, char* specClass, char* defClass, char* shortName) {
  if (row < 0) return;
  unsigned char text[256] = {0}, second[256] = {0};
  int16_t flag = 0;
  if (!LM4GetCell(wn, row, text, second, &flag)) return;
  const std::string t(reinterpret_cast<const char*>(text + 1), text[0]);
  const std::string sec(reinterpret_cast<const char*>(second + 1), second[0]);
  const std::string select = GetWindowSelectString(wn);
  GetRsWSel2(row, t.c_str(), sec.c_str(), select.c_str(), flag, procName, specClass, defClass, shortName);
}

namespace {

void MapFunction(const std::vector<Rp2Desc>& table, int wn, int row, bool everyWord, char* procName,
                 char* specClass, char* defClass) {
  if (row < 0) return;
  const Rp2Desc* e = NthEntry(table, row, GetWindowSelectString(wn), everyWord);
  if (!e) return;
  Put(procName, e->name);
  Put(specClass, e->windowClass);
  Put(defClass, e->third);
}

bool Contains(const std::string& text, const std::string& select) {
  return select.empty() || InString(hstring().copyc(text.c_str()), hstring().copyc(select.c_str())) != 0;
}

}  // namespace

void GetEsWSel(int wn, int row, char* procName, char* specClass, char* defClass) {
  MapFunction(GetEcwRecp(), wn, row, true, procName, specClass, defClass);
}

void GetIsWSel(int wn, int row, char* procName, char* specClass, char* defClass) {
  MapFunction(GetIcwRecp(), wn, row, true, procName, specClass, defClass);
}

void GetMsWSel(int wn, int row, char* procName, char* specClass, char* defClass) {
  if (procName) procName[0] = 0;
  MapFunction(GetMcwRecp(), wn, row, false, procName, specClass, defClass);
}

void GetRegsWSel(int wn, int row, char* listClass) {
  if (listClass) listClass[0] = 0;
  if (row < 0) return;
  const std::string select = GetWindowSelectString(wn);
  int n = 0;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (!TestModule(e.module.c_str()) || e.state == 5 || e.state == 9) continue;
    if (!Contains(e.firstTitle, select)) continue;
    if (n++ != row) continue;
    char cls[128] = {0};
    if (e.registerName.size() < 100) GetVcLClass(e.registerName.c_str(), cls);
    Put(listClass, cls);
    return;
  }
}

void GetSetupsWSel(int wn, int row, char* windowClass) {
  if (row < 0) return;
  const std::string select = GetWindowSelectString(wn);
  int n = 0;
  for (const StDesc& e : GetStRecp()) {
    if (!TestModule(e.module.c_str()) || e.state == 5) continue;
    if (!Contains(e.title, select)) continue;
    if (n++ != row) continue;
    if (e.windowClass.empty()) return;
    if (!WindowDefined(e.windowClass.c_str(), WindowCompileType(wn))) {
      ErrorC1(1374, e.windowClass.c_str());
      return;
    }
    Put(windowClass, e.windowClass);
    return;
  }
}

void GetDsWSel2(int row, const char* rowText, const char* secondText, const char* select, int flag, char* procName,
                char* specClass, char* defClass, char* shortName) {
  if (row < 0) return;
  const std::string text = rowText ? rowText : "";
  const std::string second = secondText ? secondText : "";
  if (flag == 1 && ResolveUserDefined(text, second, procName, specClass, defClass, shortName)) return;
  if (flag == 2) {
    Put(procName, "");
    Put(specClass, "RepGenRClass");
  }
  ResolveListed(row, select, procName, specClass, defClass, shortName);
}

void GetDsWSel(int wn, int row, char* procName, char* specClass, char* defClass, char* shortName) {
  if (row < 0) return;
  unsigned char text[256] = {0}, second[256] = {0};
  int16_t flag = 0;
  if (!LM4GetCell(wn, row, text, second, &flag)) return;
  const std::string t(reinterpret_cast<const char*>(text + 1), text[0]);
  const std::string s(reinterpret_cast<const char*>(second + 1), second[0]);
  const std::string select = GetWindowSelectString(wn);
  GetDsWSel2(row, t.c_str(), s.c_str(), select.c_str(), flag, procName, specClass, defClass, shortName);
}

const char* CurrentDocName() { return gwinmgrp ? gwinmgrp->currentDocName : g_docName; }

void SetCurrentDocName(const char* name) { Put(gwinmgrp ? gwinmgrp->currentDocName : g_docName, name ? name : ""); }
