#include "records/m4regdefs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "base/m4baseenv.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8build.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "defs/d8registry.h"
#include "engine/d4types.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8strings.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr const char* kDefRegister = "RegisterDefinitionVc";
constexpr const char* kAppRegister = "VelmoraVc";
// The definitions of a raw-data run, in the working folder.
constexpr const char* kRegDefsFile = "REGDEFS.TXT";

void Trace(const std::string& text, const hstring& name) { M4TraceText(text.c_str(), name); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)); }

// A number field of a record or row, whatever its stored number type.
template <class R>
int RowInt(const R& r, const char* name) {
  const int n = r.field_number(name);
  if (n < 0) return 0;
  hstring text;
  r.get_as_string(n, text);
  return std::atoi(Text(text).c_str());
}

std::string RowName(const row& r) {
  hstring name;
  r.get_string("Name", name);
  return Text(name);
}

struct DefRow {
  std::string name;
  int type;
  int length;
  int autoNumbering;
  int indexType;
  int matFlag;
};

std::vector<DefRow> RowsOf(const record& def) {
  std::vector<DefRow> out;
  const int count = def.count_rows();
  for (int i = 0; i < count; i++) {
    row r(def.get_fnr());
    def.get_row(i, r);
    out.push_back({RowName(r), RowInt(r, "stp"), RowInt(r, "Length"), RowInt(r, "AutoNumbering"),
                   RowInt(r, "IndexType"), RowInt(r, "MatFlag")});
  }
  return out;
}

// "mod" and the application's identifier in the grouped form; "modNL" for
// program type 19.
std::string ModuleOf(const m4_uuid_t& app) {
  if (gbasep->programType == 19) return "modNL";
  hstring grouped;
  UUIDToStr(&app, grouped, true);
  return "mod" + Text(grouped);
}

// Program type 19 lists a register only while its application is
// installed and active.
bool AppIsActive(const m4_uuid_t& app) {
  FileDesc2* reg = NameToVc(gdefsp, kAppRegister);
  if (!reg) return false;
  record a(reg);
  a.set_uuid("UUID", &app);
  if (!m4_ReadFirstCKey(reg, "UUID", a.get_dpr(), 1, 1)) return false;
  return RowInt(a, "Status") == 1;
}

// Restores the lenient length check on every way out.
struct LenientDefinitions {
  LenientDefinitions() { SetDefiningUserRegisters(true); }
  ~LenientDefinitions() { SetDefiningUserRegisters(false); }
};

}  // namespace

void RegDefVcName(const FileDesc2* defReg, const void* image, hstring& out) {
  m4_uuid_t id = {};
  F4GetUUID(defReg, image, "UUID", &id);
  hstring hex;
  UUIDToStr(&id, hex, false);
  out.copyc("R");
  for (int i = 0; i < hex.length(); i++) {
    char c = hex.char_at(i);
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    out.catc(std::string(1, c).c_str());
  }
  out.catc("Vc");
}

std::string CheckRegDef(const record& def) {
  std::set<std::string> names = {"UUID", "ServerSequence", "SyncFlags"};
  int matrices = 0;
  bool columns = false;
  for (const DefRow& r : RowsOf(def)) {
    if (r.name.empty()) return "a field without a name";
    if (r.name.size() >= 32) return "the field name \"" + r.name + "\" is too long";
    if (!names.insert(r.name).second) return "the field name \"" + r.name + "\" is used twice";
    if (r.type <= 0 || r.type >= kM4TypeCount || ImageLength(r.type) <= 0)
      return "the field \"" + r.name + "\" has the unknown type " + std::to_string(r.type);
    if (r.type == M4Matrix) {
      if (r.matFlag == 1) return "the matrix \"" + r.name + "\" is a matrix column";
      matrices++;
    }
    if (r.matFlag == 1) columns = true;
  }
  if (matrices > 1) return "more than one matrix";
  if (columns && matrices == 0) return "matrix columns without a matrix";
  return std::string();
}

FileDesc2* RunOneRegDef(const record& def, bool listIt) {
  FileDesc2* defReg = def.get_fnr();
  if (!defReg || def.count_rows() <= 0) return nullptr;
  hstring name;
  RegDefVcName(defReg, def.get_const_dpr(), name);
  const std::string why = CheckRegDef(def);
  if (!why.empty()) {
    Trace("User-defined register not defined: " + why, name);
    return nullptr;
  }
  const std::vector<DefRow> rows = RowsOf(def);
  m4_uuid_t uuid = {}, app = {};
  def.get_uuid("UUID", &uuid);
  def.get_uuid("App", &app);
  const std::string regName = Text(name);

  LenientDefinitions lenient;
  StRc(gdefsp, nullptr, regName.c_str(), 0, "", "", 1);
  NewAutosyncHeader(0, 1);
  bool autoAccepted = false;
  std::string matrixName;
  for (const DefRow& r : rows) {
    if (r.matFlag == 1) continue;
    if (r.type == M4Matrix) matrixName = r.name;
    if (r.autoNumbering == 1) {
      if (autoAccepted) {
        Trace("Only one auto-numbered field allowed", name);
      } else if (BaseType(r.type) != M4Long) {
        Trace("Auto-numbered fields must be of base-type long", name);
      } else {
        autoAccepted = true;
      }
    }
    Rec2Field(gdefsp, r.name.c_str(), M4Type(r.type), int16_t(r.length), "", r.autoNumbering);
  }
  bool anyColumn = false;
  for (const DefRow& r : rows) anyColumn = anyColumn || r.matFlag == 1;
  if (anyColumn) {
    StAr(matrixName.c_str(), 1);
    for (const DefRow& r : rows)
      if (r.matFlag == 1) Ar2Field(gdefsp, r.name.c_str(), M4Type(r.type), int16_t(r.length), "");
    EndAr();
  }
  Key2Begin("MainKey", 1, 0, 1, 0, -1);
  Key2Seg("UUID");
  for (const DefRow& r : rows) {
    if (r.matFlag == 1 || (r.indexType != 1 && r.autoNumbering != 1)) continue;
    const short a = r.autoNumbering == 1 ? 1 : 0;
    Key2Begin(r.name.c_str(), 0, a, a, 0, -1);
    Key2Seg(r.name.c_str());
    Key2Seg("UUID");
  }
  FileDesc2* reg = EndRc(gdefsp);
  if (!reg) return nullptr;
  reg->flags |= kRegUserDefined;
  if (autoAccepted) reg->flags |= kRegHasAutoNumber;
  reg->icon = RowInt(def, "Icon");
  std::memcpy(reg->uuid, &uuid, sizeof reg->uuid);
  std::memcpy(reg->appUuid, &app, sizeof reg->appUuid);

  if (listIt && (gbasep->programType != 19 || AppIsActive(app))) {
    hstring description;
    def.get_string("Description", description);
    Register(Text(description), Text(description), regName, ModuleOf(app));
  }
  return reg;
}

FileDesc2* RunOneRegDefImage(FileDesc2* defReg, void* image, bool listIt) {
  record def(defReg, image, nullptr);
  FileDesc2* reg = RunOneRegDef(def, listIt);
  def.abandon();
  return reg;
}

void InstallVelmoraModule(const record& app) {
  if (RowInt(app, "Status") != 1) return;
  hstring name;
  app.get_string("Name", name);
  m4_uuid_t id = {};
  app.get_uuid("UUID", &id);
  hstring grouped;
  UUIDToStr(&id, grouped, true);
  Module(Text(name), Text(name), RowInt(app, "Icon"), "mod" + Text(grouped), 1, "");
}

void faRegisterDefinitionVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5,
                            int window) {
  if (FAFunction autosync = gRecordsHooks.autosync) autosync(reg, code, a1, a2, a3, a4, a5, window);
  if (!a1 || (code != kFASave && code != kFAImport && code != kFAUpdate)) return;
  FileDesc2* defined = RunOneRegDefImage(reg, a1, true);
  if (!defined || code == kFAUpdate) return;
  const int saved = GetThreadCompno();
  for (int company = 0; company <= NumberOfCompanies(); company++) {
    if (CompanyProgMode(company, 0) != 4) continue;
    SetThreadCompno(company);
    (void)gRecordsHooks.addRegisterToAutoSync(defined->cname, company);
  }
  SetThreadCompno(saved);
}

void faVelmoraVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window) {
  if (a1 && (code == kFASave || code == kFAImport)) {
    record app(reg, a1, nullptr);
    InstallVelmoraModule(app);
    app.abandon();
  }
  if (FAFunction autosync = gRecordsHooks.autosync) autosync(reg, code, a1, a2, a3, a4, a5, window);
}

int Do_RunRegDefs() {
  if (FileDesc2* apps = NameToVc(gdefsp, kAppRegister)) {
    record a(apps);
    int32_t position = -1, positionRecid = -1;
    for (bool more = m4_LoopMain(apps, a.get_dpr(), 0, true, &position, &positionRecid); more;
         more = m4_LoopMain(apps, a.get_dpr(), 0, true, &position, &positionRecid))
      InstallVelmoraModule(a);
  }
  if (FileDesc2* defs = NameToVc(gdefsp, kDefRegister)) {
    record d(defs);
    int32_t position = -1, positionRecid = -1;
    for (bool more = m4_LoopMain(defs, d.get_dpr(), 0, true, &position, &positionRecid); more;
         more = m4_LoopMain(defs, d.get_dpr(), 0, true, &position, &positionRecid))
      (void)RunOneRegDef(d, true);
  }
  return 0;
}

int Do_RunRegDefsFromFile() {
  FileDesc2* defs = NameToVc(gdefsp, kDefRegister);
  std::ifstream file(kRegDefsFile, std::ios::binary);
  if (!defs || !file) return 0;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int defined = 0, refused = 0;
  gRecordsHooks.eachRecordOfText(defs, text, [&](record& def) {
    if (RunOneRegDef(def, true)) defined++;
    else refused++;
  });
  char line[120];
  std::snprintf(line, sizeof line, "%s: %d user-defined registers defined, %d not", kRegDefsFile, defined, refused);
  LogCText(line, kVerbVerbose, nullptr);
  return 0;
}

namespace {

void write_register(m4area* out, const char* name) {
  if (FileDesc2* reg = NameToVc(gdefsp, name)) {
    record r(reg);
    int32_t position = -1, positionRecid = -1;
    for (bool more = m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid); more;
         more = m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
      ROSendBool(out, 1);
      ROSendPost(out, reg, r.get_dpr());
    }
  }
  ROSendBool(out, 0);
}

// Reads the records of one register's part of the reply, each handed to
// take; false when the reply breaks off or names a register not declared
// here while records follow.
template <class Take>
bool read_register(mem_reader& in, const char* name, int* count, Take take) {
  FileDesc2* reg = NameToVc(gdefsp, name);
  while (!in.failed && !in.past_end && in.get_bool()) {
    if (!reg) return false;
    record r(reg);
    if (!in.get_post(reg, r.get_dpr(), 0) || in.past_end) return false;
    take(r);
    (*count)++;
  }
  return !in.failed && !in.past_end;
}

}  // namespace

void WriteRegDefs(m4area* out) {
  write_register(out, kAppRegister);
  write_register(out, kDefRegister);
}

bool Send_RunRegDefs_Callback(mem_reader& in) {
  // The reply may be handled while a definition is being built: that one
  // is kept aside and goes on afterwards.
  DefinitionStateKept kept;
  int count = 0;
  const bool ok = read_register(in, kAppRegister, &count, [](const record& r) { InstallVelmoraModule(r); }) &&
                  read_register(in, kDefRegister, &count, [](const record& r) { (void)RunOneRegDef(r, true); });
  if (count > 0) ReloadUserInterface();
  if (!ok) LogCText("the server's register definitions could not be read", kVerbSilent, nullptr);
  return ok;
}

void RunRegDefs(bool awaitReply) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    // Without the definition register here the reply could not be read:
    // nothing to ask.
    if (!NameToVc(gdefsp, kDefRegister)) return;
    // Asked in the request's own form: an empty body.
    m4area* area = NewM4Area();
    if (!awaitReply &&
        SendM4MessageAsync(mpGetRegDefsAsync, area, [](mem_reader& reply, void*) { (void)Send_RunRegDefs_Callback(reply); },
                           nullptr)) {
      FreeM4Area(area);
      return;
    }
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    if (SendM4Message(mpGetRegDefsAsync, area, &answer, &reader)) (void)Send_RunRegDefs_Callback(reader);
    (void)EndMessage(reader);
    if (answer) m4free(answer);
    FreeM4Area(area);
    return;
  }
  if (D4E().rawDataOption) {
    // The records cannot be read while the database is rebuilt from raw
    // data: the definitions come from their text file instead.
    (void)Do_RunRegDefsFromFile();
    return;
  }
  (void)Do_RunRegDefs();
}
