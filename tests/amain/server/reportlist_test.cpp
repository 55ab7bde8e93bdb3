// The report list a client asks for (84): report-generator reports and
// app reports while the module setting allows them, the "RepDefBlock"
// reports always, texts cut at a character boundary to their fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defs/d8regtables.h"
#include "accounting/a4runs.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4reports.h"
#include "lists/u4strlist.h"
#include "records/m4recordsenv.h"
#include "startup/m4idlestate.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"
#include "amain/compiler/compfixture.h"
#include "net/s4events.h"
#include "compiler/q4callin.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "vm/m4stack.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4execqsl.h"
#include "vm/m4repqueue.h"

#include <unistd.h>

#include <atomic>
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "serverfixture.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace reportlist_test {

using namespace servertest;
using namespace dictdecl;

class ReportList : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int}, {EndRecord}});
    Declare({{BlockBegin, "ModuleBlock"}, {RecordField, "ReportGenEnabler", M4Int}, {EndBlock}});
    Declare({{BlockBegin, "RepDefBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "shortname", M4Str, 60},
             {ArrayField, "repname", M4Str, 120}, {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "UIReportVc"}, {RecordField, "Code", M4Str, 60}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Title", M4Str, 255}, {ArrayField, "Module", M4Str, 60},
             {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "VelmoraVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "UUID", M4UUID},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "NavLinkVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RepGenVc"}, {RecordField, "Code", M4Str, 60}, {RecordField, "App", M4Str, 60},
             {RecordField, "Comment", M4Str, 255}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void UiReport(const char* code, std::vector<std::pair<std::string, const char*>> rows) {
    FileDesc2* reg = NameToVc(ggp, "UIReportVc");
    record r(reg);
    r.set_cstring("Code", code);
    row rw(reg);
    for (auto& [title, module] : rows) {
      rw.set_cstring("Title", title.c_str());
      rw.set_cstring("Module", module);
      r.add_row(rw);
    }
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1));
  }
  void App(int32_t n) {
    FileDesc2* reg = NameToVc(ggp, "VelmoraVc");
    record r(reg);
    r.set_long("SerNr", n);
    m4_uuid_t id{};
    id.bytes[0] = uint8_t(n);
    r.set_uuid("UUID", &id);
    int32_t recid = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &recid, &error, -1));
  }
  void AppReport(const char* code, const std::string& app, const char* comment) {
    FileDesc2* reg = NameToVc(ggp, "RepGenVc");
    record r(reg);
    r.set_cstring("Code", code);
    r.set_cstring("App", app.c_str());
    r.set_cstring("Comment", comment);
    int32_t recid = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &recid, &error, -1));
  }
  void RepDef(std::vector<std::pair<std::string, std::string>> rows) {
    BlockDesc* block = NameToBlock("RepDefBlock");
    ASSERT_NE(block, nullptr);
    M4Handle h = nullptr;
    row r(block);
    int i = 0;
    for (auto& [shortname, repname] : rows) {
      r.set_cstring("shortname", shortname.c_str());
      r.set_cstring("repname", repname.c_str());
      BlockRowInsert(block, &h, i++, r.get_dpr());
    }
    HBlockSet(block, h);
  }
  // The list as the client reads it: "kind|title|code|module".
  std::vector<std::string> Ask(Raw& raw) {
    raw.Send(mpGetReportList, nullptr);
    Answer a = raw.Read();
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    EXPECT_TRUE(ReceiveReportList(in));
    EXPECT_TRUE(in.complete());
    std::vector<std::string> out;
    for (const ReportListEntry& e : CompanyReportList(GetThreadCompno()))
      out.push_back(std::to_string(e.kind) + "|" + e.title + "|" + e.code + "|" + e.module);
    return out;
  }
};

// Valid UTF-8: no sequence cut short.
bool WholeCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_F(ReportList, GeneratorAndAppReportsOnlyWhenEnabledDefinedReportsAlways) {
  UiReport("SalesRep", {{"Sales", "modA"}, {"Sales by day", "modA"}, {"Sales by item", "modB"}});
  App(1);
  App(2);
  unsigned char uuid[256] = {0};
  m4_uuid_t id{};
  id.bytes[0] = 1;
  UUIDToPStr(&id, uuid, true);
  const std::string app1(reinterpret_cast<char*>(uuid + 1), uuid[0]);
  AppReport("AppRep", app1, "App report");
  RepDef({{"Stock", "StockRn"}});
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportGenEnabler", 0);
  EXPECT_EQ(Ask(a), (std::vector<std::string>{"1|Stock|StockRn|modNL", "1|Stock|StockRn|modCons"}));
  M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportGenEnabler", 1);
  // Three rows: three entries of one code; the second app has none.
  EXPECT_EQ(Ask(a), (std::vector<std::string>{"2|Sales|SalesRep|modA", "2|Sales by day|SalesRep|modA",
                                              "2|Sales by item|SalesRep|modB", "2|App report|AppRep|mod" + app1,
                                              "1|Stock|StockRn|modNL", "1|Stock|StockRn|modCons"}));
  unsigned char name[] = {6, 'A', 'p', 'p', 'R', 'e', 'p'};
  EXPECT_TRUE(IsRepGenReport(name));
  name[1] = 'a';
  EXPECT_FALSE(IsRepGenReport(name));
  EXPECT_TRUE(FormTest("InvForm"));
  EXPECT_FALSE(FormTest("InvForM"));
}

TEST_F(ReportList, LongTextsAreCutAtACharacterBoundaryWithinTheirFields) {
  const std::string twoByte = "\xc3\xa4";  // one character of two bytes
  std::string title = "a";
  for (int i = 0; i < 100; i++) title += twoByte;  // 201 bytes, 60 would split a character
  std::string shortname;
  for (int i = 0; i < 30; i++) shortname += twoByte;  // 30 characters
  M4BlockSetInt(1, "ModuleBlock", "ReportGenEnabler", 1);
  UiReport("LongRep", {{title, "modA"}});
  RepDef({{shortname, std::string(50, 'r')}});
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportGenEnabler", 1);
  Ask(a);
  const std::vector<ReportListEntry> list = CompanyReportList(GetThreadCompno());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, title.substr(0, 59));
  // The defined report's short name: 20 characters (40 bytes); its run
  // name 40 characters.
  EXPECT_EQ(list[1].title, shortname.substr(0, 40));
  EXPECT_EQ(list[1].code, std::string(40, 'r'));
  for (const ReportListEntry& e : list) {
    EXPECT_LE(e.title.size(), kReportTitleBytes);
    EXPECT_TRUE(WholeCharacters(e.title)) << e.title;
  }
}

// Progress of a report running on another thread reaches the running
// reports only through the main event list, at most once a second.
TEST_F(ReportList, ProgressFromOtherThreadsIsPostedToTheMainThreadAtMostOnceASecond) {
  const int32_t key = StartUiRunningReport();
  auto progressOf = [&] {
    for (const UiRunningReport& e : UiRunningReports())
      if (e.key == key) return std::to_string(e.total) + "/" + std::to_string(e.position) + " " + e.text;
    return std::string("none");
  };
  static int32_t s_key;
  static std::atomic<bool> done;
  s_key = key;
  done = false;
  ASSERT_EQ(m4thread_create(
                [](void*) -> int {
                  UpdateUiRunningReportProgressAt(s_key, 10, 1, "first", 5000);   // starts the clock only
                  UpdateUiRunningReportProgressAt(s_key, 10, 2, "second", 5500);  // within the second: dropped
                  UpdateUiRunningReportProgressAt(s_key, 10, 3, "third", 6600);
                  done = true;
                  return 0;
                },
                nullptr, "report"),
            0);
  for (int i = 0; i < 60000 && !done; i++) usleep(2000);
  ASSERT_TRUE(done);
  EXPECT_EQ(progressOf(), "-1/-1 ");
  nettest::drain_events();
  EXPECT_EQ(progressOf(), "10/3 third");
  // A total above 0 gets a progress window at the next idle step.
  EXPECT_GE(IdlePollUiRunningReports(), 1);
  RemoveUiRunningReport(key);
  EXPECT_EQ(progressOf(), "none");
}

// Registers the report routine and asks the server to run it (13).
void SendReportRequest(Raw& a, const char* title, const char* repname) {
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  // A client runs only registered reports.
  RegReport(title, "0", repname, "", "");
  a.Send(mpDoReport, [&](m4area* b) {
    ROSendStrp(b, nullptr);
    record r(rc);
    r.set_cstring("repname", repname);
    ROSendPost(b, rc, r.get_dpr());
  });
}

// A progress message as "key total position 'text'"; "none" for another.
std::string ProgressText(const Answer& m) {
  if (m.type != smUpdateReportProgress) return "none";
  mem_reader in;
  in.set(m.body.data(), int(m.body.size()), 0);
  const int32_t key = in.get_long(), total = in.get_long(), position = in.get_long();
  hstring text;
  in.get_string(text);
  return std::to_string(key) + " " + std::to_string(total) + " " + std::to_string(position) + " '" +
         std::string(text.data() ? text.data() : "", size_t(text.length())) + "'";
}

// A report a client runs at the server sends its progress to that client.
TEST_F(ReportList, AReportRunForAClientSendsItsProgressThere) {
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("rep.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("rep.qsl"), object,
                           "GLOBAL PROCEDURE ProgRn(RECORD RcVc r) BEGIN\n"
                           "  UpdateReportProgress(10, 4, \"rows\");\n"
                           "END;\n"));
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  // This thread's progress clock started long ago.
  UpdateUiRunningReportProgressAt(0, 0, 0, "", int64_t(MillisecondsSinceStart()) - 5000);
  SendReportRequest(a, "Progress", "ProgRn");
  std::string seen = "none";
  for (int i = 0; i < 3 && seen == "none"; i++) seen = ProgressText(a.Read(1500));
  EXPECT_EQ(seen, std::to_string(ReportCounter()) + " 10 4 'rows'");
  UnmapQob(object.c_str());
}

// With parallelism 1 a client's report runs in the idle pass, 100
// instructions a step, and its output may reach the client only at its
// end: the steps tell the client that it goes on (progress of key 0, which
// names no report), at most once a second, so its wait does not give up.
TEST_F(ReportList, AnIdleSteppedReportTellsItsClientThatItGoesOn) {
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("long.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("long.qsl"), object,
                           "GLOBAL PROCEDURE LongRn(RECORD RcVc r) BEGIN\n"
                           "  LONGINT n;\n"
                           "  n = 0;\n"
                           "  WHILE n < 2000 BEGIN n = n + 1; END;\n"
                           "END;\n"));
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  const auto saved = ggp->sw.reportParallelism;
  ggp->sw.reportParallelism = 1;
  SendReportRequest(a, "Long", "LongRn");
  // The request queues the report; the idle steps run it.
  std::string seen = "none";
  for (int i = 0; i < 5 && seen == "none"; i++) {
    IdleExecQsl();
    seen = ProgressText(a.Read(1000));
  }
  EXPECT_EQ(seen, "0 -1 -1 ''");
  for (int i = 0; i < 1000 && FindNextEA(nullptr) >= 0; i++) IdleExecQsl();
  EXPECT_LT(FindNextEA(nullptr), 0) << "the report did not end";
  ggp->sw.reportParallelism = saved;
  UnmapQob(object.c_str());
}

// The rows a window's string list holds: "title|code|flag".
std::vector<std::string> ReportListRows(int wn) {
  std::vector<std::string> out;
  for (int i = 0; i < LM4ListLength(wn); i++) {
    unsigned char text[256], tag[256];
    int16_t flag = 0;
    EXPECT_TRUE(LM4GetCell(wn, i, text, tag, &flag));
    out.push_back(std::string(reinterpret_cast<char*>(text + 1), text[0]) + "|" +
                  std::string(reinterpret_cast<char*>(tag + 1), tag[0]) + "|" + std::to_string(flag));
  }
  return out;
}

// The report, document and archive windows list the entries of the
// current module that the session may run.
TEST_F(ReportList, WindowsListTheEntriesOfTheCurrentModuleTheUserMayRun) {
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("win.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("win.qsl"), object,
                           "WINDOW RepListWClass BEGIN WINDOWBEGIN(\"Reports\", RepListWClass, 0, \"\"); "
                           "EndWindow; END;\n"
                           "WINDOW ReportProgressWClass BEGIN WINDOWBEGIN(\"Progress\", ReportProgressWClass, 0, "
                           "\"\"); EndWindow; END;\n"));
  AllocWindowTable();
  M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportGenEnabler", 1);
  UiReport("SalesRep", {{"Sales", "modA"}, {"Sales B", "modB"}});
  RepDef({{"Key list", "KeyListRn"}, {"Stock", "StockRn"}});
  LoadReportList(false);
  hstring& module = grecordsp->currentModule;
  const hstring savedModule = module;
  auto listed = [&](const char* mod, void (*add)(int, int)) {
    module.copyc(mod);
    const int wn = WOpen("RepListWClass", nullptr, 0, 0, nullptr);
    EXPECT_GT(wn, 0);
    add(wn, 0);
    std::vector<std::string> rows = ReportListRows(wn);
    WClose(short(wn), 1);
    return rows;
  };
  EXPECT_EQ(listed("modA", AddRepGenReports), (std::vector<std::string>{"Sales|SalesRep|2"}));
  EXPECT_EQ(listed("modNL", AddRepGenReports), (std::vector<std::string>{"Key list|KeyListRn|1", "Stock|StockRn|1"}));
  // Documents: kind 1 entries whose code begins with "Key".
  EXPECT_EQ(listed("modNL", AddUserDefinedDocuments), (std::vector<std::string>{"Key list|KeyListRn|1"}));
  EXPECT_TRUE(listed("modX", AddRepGenReports).empty());
  // No module current: every entry, unless the program works with modules.
  EXPECT_EQ(listed("", AddRepGenReports).size(), 6u);
  ReportSettings().withoutModules = false;
  EXPECT_TRUE(listed("", AddRepGenReports).empty());
  ReportSettings().withoutModules = true;

  // With access rows and no default: only what a row opens, at level 1.
  auto access = std::make_shared<SlotAccessRec>();
  access->defaultLevel = 5;
  AddOneLineToAccess(*access, 0, 4, "Stock", 1);
  AddOneLineToAccess(*access, 1, 5, "Key list", 1);
  Raw session;
  SignIn(session, "ANN", "127.0.0.1", "M1");
  const m4_slot_id savedSlot = GetThreadSlotno();
  SetThreadSlotno(FindSlot(session.session));
  SetSlotAccess(GetThreadSlotno(), access);
  EXPECT_EQ(listed("modNL", AddRepGenReports), (std::vector<std::string>{"Stock|StockRn|1"}));
  EXPECT_EQ(listed("modNL", AddUserDefinedDocuments), (std::vector<std::string>{"Key list|KeyListRn|1"}));
  EXPECT_EQ(RepGenReportAccess("Stock"), 1);
  EXPECT_EQ(RepGenReportAccess("SalesRep"), 5);
  EXPECT_EQ(RepGenReportAccess("Nothing"), 5);

  // The archive window: kind 22 rows with a blank navigation link's id and
  // the code as the first extra text.
  AddOneLineToAccess(*access, 2, 4, "SalesRep", 1);
  module.copyc("modA");
  m4area* area = NewM4Area();
  int32_t count = 3;
  ArchiveRepGenReports(nullptr, &count, area);
  EXPECT_EQ(count, 4);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  hstring blankId;
  EmptyNavlinkRecidstr(blankId);
  EXPECT_GT(blankId.length(), 0);
  m4area* expected = NewM4Area();
  const unsigned char title[] = {5, 'S', 'a', 'l', 'e', 's'}, code[] = {8, 'S', 'a', 'l', 'e', 's', 'R', 'e', 'p'},
                      empty[] = {0};
  ArchListRow(expected, 22, title, blankId, hstring(), code, empty, -1);
  hstring want;
  M4AreaToHStr(expected, want);
  FreeM4Area(expected);
  EXPECT_EQ(std::string(bytes.data(), size_t(bytes.length())), std::string(want.data(), size_t(want.length())));
  SetSlotAccess(GetThreadSlotno(), nullptr);
  SetThreadSlotno(savedSlot);
  module = savedModule;

  // A running report's progress window shows its total and position.
  const int32_t key = StartUiRunningReport();
  Do_UpdateUiRunningReportProgress(key, 40, 7, "rows");
  EXPECT_EQ(IdlePollUiRunningReports(), 1);
  UiRunningReport shown;
  int wn = 0;
  for (const UiRunningReport& e : UiRunningReports())
    if (e.key == key) wn = e.window;
  ASSERT_GT(wn, 0);
  ASSERT_TRUE(FindUiRunningReportForWindow(wn, &shown));
  EXPECT_EQ(shown.key, key);
  EXPECT_EQ(GetWnLong(short(wn), "TransferSz"), 40);
  Do_UpdateUiRunningReportProgress(key, 40, 9, "rows");
  EXPECT_EQ(GetWnLong(short(wn), "TransferPos"), 9);
  RemoveUiRunningReport(key);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_FALSE(FindUiRunningReportForWindow(wn, &shown));
  UnmapQob(object.c_str());
}

// A server asks the client session of a customer to run a report (2004
// with the criteria record); the client runs what arrives.
TEST_F(ReportList, ACustomersClientSessionIsAskedToRunAReport) {
  FileDesc2* cu = NameToVc(ggp, "CUVc");
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  record customer(cu), criteria(rc);
  criteria.set_cstring("repname", "StockRn");
  // No code: 1, before any session is looked for.
  EXPECT_EQ(RunReportFromClient(customer, criteria), 1);
  customer.set_cstring("Code", "C7");
  EXPECT_EQ(RunReportFromClient(customer, criteria), 2);
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  AppSlotArrForSlotId(FindSlot(a.session))->custCode = "C7";
  // A session in the middle of a login is not asked.
  ASSERT_TRUE(SetSlotUsage(FindSlot(a.session), kSlotDuringLogin));
  EXPECT_EQ(RunReportFromClient(customer, criteria), 2);
  ASSERT_TRUE(SetSlotUsage(FindSlot(a.session), kSlotNormal));
  ASSERT_EQ(RunReportFromClient(customer, criteria), 0);
  Answer m = a.Read(5000);
  ASSERT_EQ(m.type, smRunReport);
  mem_reader in;
  in.set(m.body.data(), int(m.body.size()), 0);
  // The client's side runs the criteria it reads.
  ClearReportRuns();
  TreatRunReportFromServer(in);
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "StockRn");
  EXPECT_TRUE(UiRunningReports().empty());

  // The same from a script, which also makes the company's list current.
  TempFolder dir;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const std::string object = dir.file("ask.qob");
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("ask.qsl"), object,
                           "GLOBAL PROCEDURE AskRun(RECORD CUVc c, RECORD RcVc r)\n"
                           "BEGIN\n"
                           "  INTEGER sent;\n"
                           "  RELOADREPORTLIST;\n"
                           "  sent = RunReportFromClient(c, r);\n"
                           "  if (sent == 0) then begin LogText(0, \"asked\"); end;\n"
                           "END;\n"));
  RepDef({{"Stock", "StockRn"}});
  const int32_t before = exec->stackSz;
  Push_C_record(cu, customer.get_dpr(), exec);
  Push_C_record(rc, criteria.get_dpr(), exec);
  CallQsl("AskRun");
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  EXPECT_EQ(a.Read(5000).type, smRunReport);
  EXPECT_EQ(CompanyReportList(GetThreadCompno()).size(), 2u);
  UnmapQob(object.c_str());
}

}  // namespace reportlist_test
