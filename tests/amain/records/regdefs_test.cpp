// Registers defined by "RegisterDefinitionVc" records: the register
// built from a definition (fields, matrix, keys, flags, auto-numbering
// traces), its records stored and read back, the applications listed as
// modules, and the definitions that are refused whole.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "defs/d8keys.h"
#include "values/m4textsearch.h"
#include "records/m4dbwrite.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4regdefs.h"
#include "records/m4loginhooks.h"
#include "client/m4client.h"
#include "defs/d8regtables.h"
#include "engine/d4open.h"
#include "sync/y4autosync.h"
#include "impex/i4textout.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "base/m4alloc.h"
#include "base/m4area.h"

namespace {

using namespace dbfixture;

struct FieldRow {
  const char* name;
  int stp;
  int length;
  int autoNumbering;
  int indexType;
  int matFlag;
};

class RegDefs : public DbTest {
 protected:
  FileDesc2* defs = nullptr;
  FileDesc2* apps = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    DeclareRegisterDefinitions();
    Declare({{RecordBegin, "VelmoraVc"}, {RecordField, "UUID", M4UUID}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Icon", M4Long}, {RecordField, "Status", M4Int}, {MainKeyBegin, "UUID"},
             {KeySegment, "UUID"}, {EndRecord}});
    defs = NameToVc(ggp, "RegisterDefinitionVc");
    apps = NameToVc(ggp, "VelmoraVc");
    ASSERT_TRUE(defs && apps);
  }

  // Stores a record as an earlier run left it: no field action runs.
  static bool StoredEarlier(FileDesc2* reg, void* image) {
    D4DiskHold();
    int32_t id = -1;
    const bool ok = m4_InsertPost2(reg, image, &id, true, GetThreadCompno());
    D4DiskFlush();
    return ok;
  }

  static m4_uuid_t Id(uint8_t first) {
    m4_uuid_t id = {};
    reinterpret_cast<uint8_t*>(&id)[0] = first;
    reinterpret_cast<uint8_t*>(&id)[19] = 0xAB;
    return id;
  }

  record Def(uint8_t id, const std::vector<FieldRow>& rows) {
    record def(defs);
    m4_uuid_t uuid = Id(id), app = Id(0x77);
    def.set_uuid("UUID", &uuid);
    def.set_uuid("App", &app);
    def.set_long("Icon", 12);
    def.set_cstring("Description", "Visits");
    for (const FieldRow& f : rows) {
      row r(defs);
      r.clear(1);
      r.set_cstring("Name", f.name);
      r.set_integer("stp", int16_t(f.stp));
      r.set_integer("Length", int16_t(f.length));
      r.set_integer("AutoNumbering", int16_t(f.autoNumbering));
      r.set_integer("IndexType", int16_t(f.indexType));
      r.set_integer("MatFlag", int16_t(f.matFlag));
      def.add_row(r);
    }
    return def;
  }
};

const std::vector<FieldRow> kVisit = {
    {"SerNr", M4Long, 0, 1, 0, 0},   {"Customer", M4Str, 20, 0, 1, 0}, {"Note", M4Str, 40, 0, 0, 0},
    {"Lines", M4Matrix, 0, 0, 0, 0}, {"Item", M4Str, 20, 0, 0, 1},     {"Qty", M4Long, 0, 0, 0, 1},
};

TEST_F(RegDefs, TheDefinitionBecomesARegisterThatStoresRecords) {
  record def = Def(0x1F, kVisit);
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "R1F" + std::string(36, '0') + "ABVc");

  FileDesc2* reg = RunOneRegDef(def, true);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(NameToVc(ggp, name), reg);
  EXPECT_TRUE(reg->flags & kRegUserDefined);
  EXPECT_TRUE(reg->flags & kRegHasAutoNumber);
  EXPECT_TRUE(reg->flags & kRegSynced);
  EXPECT_EQ(reg->icon, 12);
  EXPECT_EQ(reg->uuid[0], 0x1F);
  EXPECT_EQ(reg->appUuid[0], 0x77);
  for (const char* f : {"SerNr", "Customer", "Note", "Lines", "UUID"}) EXPECT_NE(FieldFdescC(reg, f), nullptr) << f;
  EXPECT_EQ(FieldFdescC(reg, "Item"), nullptr);
  ASSERT_NE(FileMatrix(reg), nullptr);
  for (const char* k : {"MainKey", "SerNr", "Customer"}) EXPECT_TRUE(KeyExists(reg, k)) << k;
  EXPECT_FALSE(KeyExists(reg, "Note"));

  // A record of it is stored and read back by its own key.
  Rec r(reg);
  m4_NewPost(reg, r.p());
  record rec(reg, r.p(), nullptr);
  m4_uuid_t id = Id(0x55);
  rec.set_uuid("UUID", &id);
  rec.set_long("SerNr", 7);
  rec.set_cstring("Customer", "C-9");
  ASSERT_TRUE(RecordInsert(reg, r.p()));
  Rec back(reg);
  record b(reg, back.p(), nullptr);
  b.set_cstring("Customer", "C-9");
  ASSERT_TRUE(m4_ReadFirstCKey(reg, "Customer", back.p(), 1, 1));
  EXPECT_EQ(b.get_long("SerNr"), 7);
  rec.abandon();
  b.abandon();

  // Running the definitions again redefines the register in place.
  FileDesc2* again = RunOneRegDef(def, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(NameToVc(ggp, name), again);
}

TEST_F(RegDefs, AutoNumberingBreachesAreTracedAndKeysStillBuilt) {
  struct Case {
    const char* what;
    std::vector<FieldRow> rows;
    const char* trace;
    bool flag9;
  } cases[] = {
      {"two", {{"A", M4Long, 0, 1, 0, 0}, {"B", M4Long, 0, 1, 0, 0}}, "Only one auto-numbered field allowed", true},
      {"text", {{"Code", M4Str, 20, 1, 0, 0}}, "Auto-numbered fields must be of base-type long", false},
  };
  uint8_t id = 1;
  for (const Case& c : cases) {
    LogCapture log;
    FileDesc2* reg = RunOneRegDef(Def(id++, c.rows), false);
    ASSERT_NE(reg, nullptr) << c.what;
    EXPECT_EQ(log.count(c.trace), 1) << c.what << log.text();
    EXPECT_EQ(bool(reg->flags & kRegHasAutoNumber), c.flag9) << c.what;
    for (const FieldRow& f : c.rows) EXPECT_TRUE(KeyExists(reg, f.name)) << c.what << f.name;
  }
}

TEST_F(RegDefs, InvalidDefinitionsDefineNothing) {
  struct Case {
    const char* what;
    std::vector<FieldRow> rows;
    const char* reason;
  } cases[] = {
      {"unknown type", {{"A", 99, 0, 0, 0, 0}}, "unknown type 99"},
      {"storeless type", {{"A", M4Chk, 0, 0, 0, 0}}, "unknown type 3"},
      {"empty name", {{"", M4Long, 0, 0, 0, 0}}, "a field without a name"},
      {"duplicate", {{"A", M4Long, 0, 0, 0, 0}, {"A", M4Str, 10, 0, 0, 0}}, "\"A\" is used twice"},
      {"sync field", {{"UUID", M4Str, 10, 0, 0, 0}}, "\"UUID\" is used twice"},
      {"two matrices", {{"M", M4Matrix, 0, 0, 0, 0}, {"N", M4Matrix, 0, 0, 0, 0}}, "more than one matrix"},
      {"columns alone", {{"A", M4Long, 0, 0, 0, 0}, {"C", M4Long, 0, 0, 0, 1}}, "matrix columns without a matrix"},
  };
  uint8_t id = 0x30;
  for (const Case& c : cases) {
    LogCapture log;
    record def = Def(id++, c.rows);
    hstring name;
    RegDefVcName(defs, def.get_dpr(), name);
    EXPECT_EQ(RunOneRegDef(def, true), nullptr) << c.what;
    EXPECT_EQ(NameToVc(ggp, name), nullptr) << c.what;
    EXPECT_EQ(log.count(c.reason), 1) << c.what << log.text();
  }
  // No rows: skipped without a word.
  LogCapture log;
  EXPECT_EQ(RunOneRegDef(Def(0x40, {}), true), nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST_F(RegDefs, StoredDefinitionsAndApplicationsAreRunInOrder) {
  record app(apps);
  m4_uuid_t appId = Id(0x77);
  app.set_uuid("UUID", &appId);
  app.set_cstring("Name", "Field service");
  app.set_integer("Status", 1);
  ASSERT_TRUE(StoredEarlier(apps, app.get_dpr()));
  record def = Def(0x21, kVisit);
  ASSERT_TRUE(StoredEarlier(defs, def.get_dpr()));
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);
  ASSERT_EQ(NameToVc(ggp, name), nullptr);

  EXPECT_EQ(Do_RunRegDefs(), 0);
  EXPECT_NE(NameToVc(ggp, name), nullptr);
}

// A client company asks its server with request 119 and builds what the
// reply carries.
TEST_F(RegDefs, AClientBuildsTheServersDefinitions) {
  record app(apps);
  m4_uuid_t appId = Id(0x77);
  app.set_uuid("UUID", &appId);
  app.set_cstring("Name", "Field service");
  app.set_integer("Status", 1);
  ASSERT_TRUE(StoredEarlier(apps, app.get_dpr()));
  record def = Def(0x22, kVisit);
  ASSERT_TRUE(StoredEarlier(defs, def.get_dpr()));
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);
  ASSERT_EQ(NameToVc(ggp, name), nullptr);

  BecomeClient();
  ResetLoopbackCounts();
  RunRegDefs();
  EXPECT_EQ(LoopbackCount(mpGetRegDefsAsync), 1);
  FileDesc2* reg = NameToVc(ggp, name);
  ASSERT_NE(reg, nullptr);
  EXPECT_TRUE(KeyExists(reg, "Customer"));
}

// Sent without waiting, request 119 builds nothing until its answer is
// handled; the answer then builds the registers, and a register the
// thread had under construction meanwhile is kept aside and ends as begun.
TEST_F(RegDefs, AnAnswerHandledLaterBuildsTheRegisters) {
  record def = Def(0x61, kVisit);
  ASSERT_TRUE(StoredEarlier(defs, def.get_dpr()));
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);

  BecomeClient();
  static M4AnswerFn answered;
  static void* context;
  answered = nullptr;
  SetM4AsyncTransport([](int16_t type, const m4area*, M4AnswerFn fn, void* ctx) {
    if (type != mpGetRegDefsAsync) return false;
    answered = fn;
    context = ctx;
    return true;
  });
  RunRegDefs(false);
  SetM4AsyncTransport(nullptr);
  EXPECT_EQ(NameToVc(ggp, name), nullptr);
  ASSERT_NE(answered, nullptr);

  // The server's answer, as the ordinary path would bring it.
  const M4Transport loopback = SetM4Transport(nullptr);
  SetM4Transport(loopback);
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  ASSERT_EQ(loopback(mpGetRegDefsAsync, body, &reply), kStatusOK);
  FreeM4Area(body);
  mem_reader in;
  in.set(reply, reply ? m4blocksize(reply) : 0, 0);

  StRc(ggp, nullptr, "KeptAsideVc", 0, "", "", 0);
  Rec2Field(ggp, "Code", M4Str, 10, "", 0);
  answered(in, context);
  FileDesc2* kept = EndRc(ggp);
  if (reply) m4free(reply);
  FileDesc2* reg = NameToVc(ggp, name);
  ASSERT_NE(reg, nullptr);
  EXPECT_TRUE(KeyExists(reg, "Customer"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept, NameToVc(ggp, "KeptAsideVc"));
  EXPECT_NE(FieldFdescC(kept, "Code"), nullptr);
  EXPECT_EQ(FieldFdescC(kept, "Customer"), nullptr);
}

// A raw-data run cannot read the stored definitions: they come from
// "REGDEFS.TXT" in the working folder, records in the text-backup form
// with blank lines between them. An invalid one among them defines
// nothing; a missing file defines nothing either.
TEST_F(RegDefs, ARawDataRunBuildsTheDefinitionsOfItsTextFile) {
  char before[PATH_MAX] = {};
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  std::vector<FieldRow> twice = kVisit;
  twice[2].name = "Customer";
  const record good = Def(0x31, kVisit), bad = Def(0x32, twice), other = Def(0x33, {{"Code", M4Str, 10, 0, 1, 0}});
  hstring goodName, badName, otherName;
  RegDefVcName(defs, good.get_const_dpr(), goodName);
  RegDefVcName(defs, bad.get_const_dpr(), badName);
  RegDefVcName(defs, other.get_const_dpr(), otherName);

  D4E().rawDataOption = true;
  RunRegDefs();
  EXPECT_EQ(NameToVc(ggp, goodName), nullptr);

  ExpFile* text = NewExpFile(-1);
  SelectExpFile(text);
  ExpLineEnd();
  for (const record* def : {&good, &bad, &other}) {
    RegisterOut(defs, def->get_const_dpr());
    ExpLineEnd();
    ExpLineEnd();
  }
  std::ofstream("REGDEFS.TXT", std::ios::binary) << text->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(text);

  RunRegDefs();
  D4E().rawDataOption = false;
  ASSERT_EQ(chdir(before), 0);
  FileDesc2* reg = NameToVc(ggp, goodName);
  ASSERT_NE(reg, nullptr);
  for (const char* k : {"MainKey", "SerNr", "Customer"}) EXPECT_TRUE(KeyExists(reg, k)) << k;
  ASSERT_NE(FileMatrix(reg), nullptr);
  EXPECT_EQ(reg->icon, 12);
  EXPECT_EQ(NameToVc(ggp, badName), nullptr);
  FileDesc2* after = NameToVc(ggp, otherName);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(KeyExists(after, "Code"));
}

// The first login of a client of a server asks the server for the
// definitions; later logins of other companies do not ask again.
TEST_F(RegDefs, TheFirstClientLoginAsksTheServerOnce) {
  record def = Def(0x41, kVisit);
  ASSERT_TRUE(StoredEarlier(defs, def.get_dpr()));
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);

  BecomeClient();
  ResetLoopbackCounts();
  LoginRecordsSetUp(2, 3, false);
  EXPECT_EQ(LoopbackCount(mpGetRegDefsAsync), 0);
  EXPECT_EQ(NameToVc(ggp, name), nullptr);
  LoginRecordsSetUp(2, 3, true);
  EXPECT_EQ(LoopbackCount(mpGetRegDefsAsync), 1);
  EXPECT_NE(NameToVc(ggp, name), nullptr);
}

// The same through the program: a raw-data run of a script finds the
// register its "REGDEFS.TXT" defines.
TEST_F(RegDefs, ARawDataProgramRunFindsTheFilesRegisters) {
  const record def = Def(0x34, kVisit);
  hstring regName;
  RegDefVcName(defs, def.get_const_dpr(), regName);
  const std::string name(regName.data(), size_t(regName.length()));
  ExpFile* text = NewExpFile(-1);
  SelectExpFile(text);
  RegisterOut(defs, def.get_const_dpr());
  ExpLineEnd();
  TempFolder dir;
  std::ofstream(dir.file("REGDEFS.TXT"), std::ios::binary) << text->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(text);
  mkdir(dir.file("qslcust").c_str(), 0755);
  mkdir(dir.file("qsl").c_str(), 0755);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary)
      << kRegisterDefinitionDataDef << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir.file("qsl/rawcheck.qsl"), std::ios::binary)
      << "GLOBAL PROCEDURE RawCheck(STRING regname) BEGIN\n"
         "  IF VALIDREGISTERCODE(regname) BEGIN LogText(0, \"defined \" & regname);\n"
         "  END ELSE BEGIN LogText(0, \"missing \" & regname); END;\n"
         "END;\n";
  for (bool raw : {false, true}) {
    std::vector<std::string> args = {"--workdir", dir.path(), "--autoqsl", "RawCheck", "--qslparameters", "1", name};
    if (raw) args.push_back("--rawdata");
    RunResult run = RunTarno(dir.path(), args);
    ASSERT_FALSE(run.timedOut);
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(run.status, 0) << run.err << log;
    EXPECT_NE(log.find((raw ? "defined " : "missing ") + name), std::string::npos) << raw << log;
  }
}

// Saving a definition builds its register at once and adds it to the
// automatic synchronisation of the live-sync companies; a change builds it
// again; saving an application lists its module.
TEST_F(RegDefs, SavingADefinitionOrAnApplicationTakesEffectAtOnce) {
  ClearAutoSync();
  SetCompanyProgMode(3, 4);
  record def = Def(0x51, kVisit);
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);
  const std::string regName(name.data(), size_t(name.length()));
  ASSERT_TRUE(RecordInsert(defs, def.get_dpr()));
  FileDesc2* reg = NameToVc(ggp, name);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(FieldFdescC(reg, "Extra"), nullptr);
  bool synced = false;
  for (const AutoSyncEntry& e : AutoSyncRegisters(3)) synced = synced || (e.name == regName && e.value == 3);
  EXPECT_TRUE(synced);
  EXPECT_TRUE(AutoSyncRegisters(1).empty());

  record changed = def;
  row extra(defs);
  extra.clear(1);
  extra.set_cstring("Name", "Extra");
  extra.set_integer("stp", int16_t(M4Long));
  changed.add_row(extra);
  int16_t error = 0;
  ASSERT_TRUE(m4_UpdatePostID4(defs, changed.get_dpr(), def.get_dpr(), &error, -1)) << error;
  reg = NameToVc(ggp, name);
  ASSERT_NE(reg, nullptr);
  EXPECT_NE(FieldFdescC(reg, "Extra"), nullptr);

  record app(apps);
  m4_uuid_t appId = Id(0x78);
  app.set_uuid("UUID", &appId);
  app.set_cstring("Name", "Workshop");
  app.set_integer("Status", 1);
  hstring grouped;
  UUIDToStr(&appId, grouped, true);
  const std::string module = "mod" + std::string(grouped.data(), size_t(grouped.length()));
  EXPECT_FALSE(ModuleExists(module));
  ASSERT_TRUE(RecordInsert(apps, app.get_dpr()));
  EXPECT_TRUE(ModuleExists(module));
  SetCompanyProgMode(3, 0);
  ClearAutoSync();
}

}  // namespace
