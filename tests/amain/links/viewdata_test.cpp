// The planner views' data from script routines (here and through the
// loopback server), telephone calls turned into activity work, and the
// small view services of a record window: status rows, record arrays,
// progress messages and the main companies of a global user.
#include <cstring>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "compiler/q4areacall.h"
#include "compiler/q4callin.h"
#include "links/l4chatreqs.h"
#include "links/l4comments.h"
#include "links/l4mailswitch.h"
#include "links/l4panelrows.h"
#include "links/l4phonecalls.h"
#include "links/l4plannerdata.h"
#include "links/l4recordcheck.h"
#include "phone/p4callnotify.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "server/s4planner.h"
#include "testenv.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4curuser.h"
#include "vm/m4arrays.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

using namespace dbfixture;

constexpr const char kRoutines[] =
    "GLOBAL PROCEDURE FillToDoClient(RECORD RcVc r, VAR AREA a) BEGIN\n"
    "  ADDTEXTTOAREA(\"todo \" & r.repname, a);\n"
    "END;\n"
    "GLOBAL PROCEDURE FillPipelineOverviewClientAsync(RECORD RcVc r, INTEGER n) BEGIN\n"
    "  LogText(0, \"pipeline later \" & n);\n"
    "END;\n"
    "GLOBAL PROCEDURE ToDoMarkDoneWsm(RECORD RcVc r, VAR AREA buf) BEGIN\n"
    "  ADDTEXTTOAREA(\"+done\", buf);\n"
    "  r.repname = \"done\";\n"
    "END;\n"
    "GLOBAL PROCEDURE AddActToThp(RECORD ActVc a, VAR AREA buf) BEGIN\n"
    "  ADDTEXTTOAREA(\" \" & a.SerNr, buf);\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN FilterToDoW(RECORD RcVc r, RECORD ActVc a) BEGIN\n"
    "  FilterToDoW = a.SerNr > 5;\n"
    "END;\n"
    "GLOBAL PROCEDURE ActsInDayClient(STRING n, DATE d, LONGINT x, VAR AREA a1, VAR AREA a2, VAR AREA a3,\n"
    "    VAR AREA a4, VAR AREA a5, VAR AREA a6, BOOLEAN b, BOOLEAN c, LONGINT dd, LONGINT e, LONGINT f,\n"
    "    INTEGER g) BEGIN\n"
    "  ADDTEXTTOAREA(n, a1);\n"
    "  IF b BEGIN ADDTEXTTOAREA(\"B\", a2); END;\n"
    "  IF c BEGIN ADDTEXTTOAREA(\"C\", a2); END;\n"
    "  ADDTEXTTOAREA(\"\" & (x + dd + e + f + g), a6);\n"
    "END;\n"
    "GLOBAL FUNCTION INTEGER ServerOnPhoneCallConnected5(STRING cc, STRING cn, STRING num, STRING user,\n"
    "    INTEGER idt, STRING fr, STRING t, STRING extra, VAR LONGINT serial, STRING ch, STRING ex) BEGIN\n"
    "  serial = 77;\n"
    "  LogText(0, \"connected \" & cc & \"/\" & cn & \"/\" & user & \"/\" & fr & \"/\" & t & \"/\" & idt);\n"
    "  ServerOnPhoneCallConnected5 = 3;\n"
    "END;\n"
    "GLOBAL PROCEDURE ServerMakeActEndedPhoneCall3(STRING cc, STRING cn, STRING num, STRING empty,\n"
    "    LONGINT serial, INTEGER v, STRING a, STRING b, BOOLEAN ended, STRING txt) BEGIN\n"
    "  LogText(0, \"ended \" & serial & \" \" & v & \" [\" & empty & \"] \" & txt);\n"
    "  IF ended BEGIN LogText(0, \"ended for good\"); END;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN GetGlobalUserMainCompany(STRING user, VAR STRING c) BEGIN\n"
    "  c = user & \"-main\";\n"
    "  GetGlobalUserMainCompany = user == \"ANN\";\n"
    "END;\n"
    "GLOBAL PROCEDURE ChatBotLine(STRING customer) BEGIN\n"
    "  PopulateChatWindow(customer, \"Title\", \"Hello\");\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 255 GetGlobalUserMainCompanies(STRING user) BEGIN\n"
    "  GetGlobalUserMainCompanies = \"1,3,7\";\n"
    "END;\n";

std::string Text(const handle_dummy_struct* h) {
  return h ? std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h))) : "-";
}

handle_dummy_struct* H(const std::string& s) {
  auto* h = static_cast<handle_dummy_struct*>(m4malloc(s.size()));
  std::memcpy(h, s.data(), s.size());
  return h;
}

class ViewData : public OwnRegistersDbTest {
 protected:
  m4_slot_id savedSlot = 0;
  glExecType* exec = nullptr;
  TempFolder dir;
  std::string object;
  FileDesc2* rc = nullptr;
  FileDesc2* acts = nullptr;

  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TodoFlag", M4Int},
             {RecordField, "Comment", M4Str, 60}, {RecordField, "Math", M4TextField}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "SIPCode", M4Str, 60},
             {RecordField, "Extension", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {KeyBegin, "SIPCode"}, {KeySegment, "SIPCode"}, {KeyBegin, "Extension"}, {KeySegment, "Extension"},
             {EndRecord}});
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "CustCode", M4Str, 20},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    CreateDatabase();
    rc = NameToVc(ggp, "RcVc");
    acts = NameToVc(ggp, "ActVc");
    ASSERT_TRUE(rc && acts);
    CloseAllSessions();
    savedSlot = GetThreadSlotno();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object = dir.file("viewdata.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir.file("viewdata.qsl"), object, kRoutines));
  }
  void TearDown() override {
    if (!object.empty()) UnmapQob(object.c_str());
    gIdentifyCaller = nullptr;
    gSingleUserTelephony = false;
    ClearLocalCallReports();
    SetServerMessageSender(nullptr);
    SetThreadSlotno(savedSlot);
    CloseAllSessions();
    OwnRegistersDbTest::TearDown();
  }
};

// Each client-side fill calls its routine with a copy of the window record
// and hands back the area; a missing routine leaves the outputs alone.
TEST_F(ViewData, PlannerFillsComeFromTheirRoutines) {
  record w(rc);
  w.set_cstring("repname", "week");
  handle_dummy_struct* h = H("old");
  FillToDo(rc, w.get_dpr(), &h);
  EXPECT_EQ(Text(h), "todo week");
  // The pipeline's synchronous routine is missing: the asynchronous one
  // runs and the handle stays.
  LogCapture log;
  EXPECT_FALSE(FillPipelineOverview(rc, w.get_dpr(), &h, 12));
  EXPECT_EQ(Text(h), "todo week");
  EXPECT_EQ(log.count("pipeline later 12"), 1) << log.text();
  // No "FillResourceMonthClient": both outputs as they were.
  handle_dummy_struct* r2 = nullptr;
  ReservationsInDay(rc, w.get_dpr(), &h, &r2);
  EXPECT_EQ(Text(h), "todo week");
  EXPECT_EQ(r2, nullptr);
  m4free(h);

  // The calendar's flags arrive in their order (flag1 false, flag2 true).
  handle_dummy_struct* day[6] = {};
  const unsigned char name[] = {3, 'A', 'N', 'N'};
  ActsInDay(name, m4date{1, 3, 2026, 0}, 1, day, false, true, 10, 100, 1000, 7);
  EXPECT_EQ(Text(day[0]), "ANN");
  EXPECT_EQ(Text(day[1]), "C");
  EXPECT_EQ(Text(day[5]), "1118");
  for (auto* d : day)
    if (d) m4free(d);

  // One activity added to the items; the to-do filter's answer.
  record a(acts);
  a.set_long("SerNr", 9);
  handle_dummy_struct* items = H("items");
  AddActToThp(acts, a.get_dpr(), &items);
  EXPECT_EQ(Text(items), "items 9");
  EXPECT_TRUE(FilterToDoW(rc, w.get_dpr(), acts, a.get_dpr()));
  a.set_long("SerNr", 2);
  EXPECT_FALSE(FilterToDoW(rc, w.get_dpr(), acts, a.get_dpr()));
  m4free(items);
}

// A to-do action runs the routine here, and in a client goes to the server
// and brings the record and the items back; a failed request changes
// neither.
TEST_F(ViewData, ToDoActionsHereAndAtTheServer) {
  record w(rc);
  w.set_cstring("repname", "list");
  handle_dummy_struct* items = H("sel");
  ToDoWOKDo(rc, w.get_dpr(), &items);
  EXPECT_EQ(Text(items), "sel+done");
  ToDoWApproveDo(rc, w.get_dpr(), &items);  // no routine: unchanged
  EXPECT_EQ(Text(items), "sel+done");

  BecomeClient();
  ResetLoopbackCounts();
  record c(rc);
  c.set_cstring("repname", "client");
  handle_dummy_struct* sel = H("abc");
  ToDoWOKDo(rc, c.get_dpr(), &sel);
  EXPECT_EQ(LoopbackCount(mpToDoWOK), 1);
  hstring got;
  c.get_string("repname", got);
  EXPECT_TRUE(got.eqc("done")) << "the record as the server's routine left it";
  EXPECT_EQ(Text(sel), "abc");  // the server answers the items as sent
  SetLoopbackServer(-1);
  c.set_cstring("repname", "kept");
  ToDoWSetDateDo(rc, c.get_dpr(), &sel);
  c.get_string("repname", got);
  EXPECT_TRUE(got.eqc("kept"));
  EXPECT_EQ(Text(sel), "abc");
  m4free(sel);
  m4free(items);
}

TEST(PlannerConstants, SymbolPicturesAndColumnWidth) {
  const int pictures[][2] = {{0, 0}, {1, 1381}, {2, 1383}, {3, 1384}, {4, 0}, {-1, 0}};
  for (const auto& p : pictures) EXPECT_EQ(GetSymbPictNr(p[0]), p[1]) << p[0];
  EXPECT_EQ(ResColWidth(), 16) << "no resource-planner settings: a day width of 0";
}

bool Identify(const std::string& number, std::string* code, std::string* name) {
  if (number == "201") *code = "C1", *name = "Ann's desk";
  else if (number == "202") *code = "C2", *name = "Customer Two";
  else return false;
  return true;
}

// A number that identifies nobody from the user's own extension is
// identified by the other party, with the direction swapped; the connect
// script's serial and value come back, and the end runs its script.
TEST_F(ViewData, ACallBecomesActivityWorkAndReachesBothParties) {
  FileDesc2* cu = NameToVc(ggp, "CUVc");
  FileDesc2* users = NameToVc(ggp, "UserVc");
  record c(cu);
  c.set_cstring("Code", "C1");
  c.set_cstring("SIPCode", "201");
  ASSERT_TRUE(RecordInsert(cu, c.get_dpr()));
  record u(users);
  u.set_cstring("Code", "ANN");
  u.set_cstring("CustCode", "C1");
  ASSERT_TRUE(RecordInsert(users, u.get_dpr()));
  gIdentifyCaller = Identify;

  const m4_slot_id ann = OpenSession("ANN", 901);
  const m4_slot_id bob = OpenSession("BOB", 902);
  SetSlotSIPCode(ann, "201");
  SetSlotSIPCode(bob, "202");
  LogCapture log;
  int16_t value = 0;
  const int32_t serial = PhoneCallDetected2("201", "202", "555", 4, &value, 1);
  EXPECT_EQ(serial, 77);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(log.count("connected C2/Customer Two/ANN/202/201/4"), 1) << log.text();
  // Without the server module both parties are reported in this program.
  std::vector<LocalCallReport> reports = LocalCallReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].other, "202");
  EXPECT_TRUE(reports[0].inbound);
  EXPECT_EQ(reports[0].status, 5);
  EXPECT_EQ(reports[1].serial, 77);
  ClearLocalCallReports();

  // With the exchange link in this program the sessions get pushes; the
  // two parties of one session are told once.
  gSingleUserTelephony = true;
  static std::vector<std::pair<socket_ref, int16_t>> pushes;
  pushes.clear();
  SetServerMessageSender([](socket_ref s, int16_t kind, const hstring&) { pushes.push_back({s, kind}); });
  PhoneCallEnded("201", "202", "555", 77, 3, 7, 1, "bye");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], (std::pair<socket_ref, int16_t>{901, smPhoneCallDetected}));
  EXPECT_EQ(pushes[1].first, 902);
  EXPECT_EQ(log.count("ended 77 3 [] bye"), 1) << log.text();
  EXPECT_EQ(log.count("ended for good"), 1);
  pushes.clear();
  SetSlotSIPCode(bob, "");
  SetSlotPhoneCode(ann, "202");
  EXPECT_EQ(NotifyClientAboutPhoneCall("201", "202", -1, "555", true, -1, 0, 5, 1),
            NotifyClientAboutPhoneCall("202", "201", FindSessionFromSIPCode("201"), "555", false, -1, 0, 5, 1));
  EXPECT_EQ(pushes.size(), 1u);
  EXPECT_EQ(NotifyClientAboutPhoneCall("999", "201", -1, "555", true, -1, 0, 5, 1), -1);
  EXPECT_FALSE(VerifyFingerprint(nullptr, nullptr, 0));
}

int g_identified = 0;
bool CountIdentify(const std::string& number, std::string* code, std::string* name) {
  g_identified++;
  return Identify(number, code, name);
}

// Where no script takes the call (the thread's script context set aside),
// the parties of a connected and an ended call are still told, and nobody
// is identified for it.
TEST_F(ViewData, ACallWithoutScriptsReachesBothPartiesUnidentified) {
  const m4_slot_id ann = OpenSession("ANN", 901);
  const m4_slot_id bob = OpenSession("BOB", 902);
  SetSlotSIPCode(ann, "201");
  SetSlotSIPCode(bob, "202");
  gIdentifyCaller = CountIdentify;
  g_identified = 0;
  int16_t value = 5;
  SetThreadExec(nullptr);
  const int32_t serial = PhoneCallDetected2("201", "202", "555", 4, &value, 1);
  PhoneCallEnded("201", "202", "555", serial, value, 8, 1, "bye");
  SetThreadExec(exec);
  EXPECT_EQ(serial, -1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(g_identified, 0);
  const std::vector<LocalCallReport> reports = LocalCallReports();
  ASSERT_EQ(reports.size(), 4u);
  const struct {
    const char* other;
    bool inbound;
    int16_t status;
  } expected[] = {{"202", true, 5}, {"201", false, 5}, {"202", true, 8}, {"201", false, 8}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(reports[i].other, expected[i].other) << i;
    EXPECT_EQ(reports[i].inbound, expected[i].inbound) << i;
    EXPECT_EQ(reports[i].status, expected[i].status) << i;
    EXPECT_EQ(reports[i].serial, -1) << i;
  }
}

// A table of the restaurant view: five big-endian numbers, then each text
// as its length byte and bytes.
TEST(TableLayouts, ATableIsAppendedInItsByteForm) {
  TableLayout t;
  const int16_t values[5] = {1, -2, 300, 0, 7};
  std::memcpy(t.values, values, sizeof values);
  t.texts[0][0] = 2;
  t.texts[0][1] = 'T';
  t.texts[0][2] = '1';
  m4area* area = NewM4Area();
  AddTableLayoutToArea(area, t);
  hstring h;
  M4AreaToHStr(area, h);
  FreeM4Area(area);
  const std::string expect = std::string("\x00\x01\xff\xfe\x01\x2c\x00\x00\x00\x07", 10) + "\x02T1" +
                             std::string(3, '\0');
  EXPECT_EQ(std::string(h.data(), size_t(h.length())), expect);
}

// The quick-search filter of a record: each field kind by its own rule,
// and the wildcard parts in their order.
TEST_F(ViewData, RecordsMatchQuickSearchFilters) {
  record a(acts);
  a.set_long("SerNr", 12345);
  a.set_cstring("Comment", "Call back tomorrow");
  a.set_textfield("Math", hstring().copyc("an urgent matter"));
  const struct {
    const char* filter;
    bool wildcards;
    bool match;
  } cases[] = {
      {"", false, true},           {"BACK", false, true},          {"URGENT", false, true},
      {"234", false, true},        {"999", false, false},          {"CALL*TOMORROW", true, true},
      {"TOMORROW*CALL", true, false}, {"URGENT*", true, false},     {"*", true, true},
      {"CALL BACK TOMORROW AND*MORE", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordInFilter(a, hstring().copyc(c.filter), c.wildcards), c.match) << c.filter << " " << c.wildcards;
}

// The main companies of a global user, as the activity panel asks them.
TEST_F(ViewData, MainCompaniesOfAGlobalUser) {
  std::string company = "before";
  EXPECT_TRUE(GetGlobalUserMainCompany("ANN", company));
  EXPECT_EQ(company, "ANN-main");
  EXPECT_FALSE(GetGlobalUserMainCompany("BOB", company));
  const struct {
    const char* companies;
    bool in;
  } cases[] = {{"", true}, {"1", true}, {"3,7", true}, {"2", false}, {"1,2", false}};
  for (const auto& c : cases) EXPECT_EQ(IsACrmCompanyForUser("ANN", c.companies), c.in) << c.companies;
}

// Records by id into a script array, here and from the server; an empty
// id list leaves the array alone. An id of another company's record (ids
// are shared by the companies of the file) reads nothing, as an id that
// names no record.
TEST_F(ViewData, RecordIdsFillARecordArray) {
  std::vector<int32_t> ids;
  for (int32_t n : {4, 8}) {
    record a(acts);
    a.set_long("SerNr", n);
    ASSERT_TRUE(RecordInsert(acts, a.get_dpr()));
    int32_t id = -1;
    ASSERT_TRUE(Record2Exists(acts, a.get_dpr(), &id));
    ids.push_back(id);
  }
  ids.push_back(99999);  // reads nothing: a blank record
  {
    SetCompanyProgMode(3, 0);
    SetThreadCompno(3);
    record a(acts);
    a.set_long("SerNr", 77);
    ASSERT_TRUE(RecordInsert(acts, a.get_dpr()));
    int32_t id = -1;
    ASSERT_TRUE(Record2Exists(acts, a.get_dpr(), &id));
    ids.push_back(id);
    SetThreadCompno(1);
    SetCompanyProgMode(3, -1);
  }
  const int32_t blank = record(acts).get_long("SerNr");
  handle_dummy_struct* list = static_cast<handle_dummy_struct*>(m4malloc(ids.size() * 4));
  std::memcpy(list, ids.data(), ids.size() * 4);
  auto serials = [&](stack_atom* cell) {
    std::vector<int32_t> out;
    for (int i = 0; i < 4; i++) {
      void* image = nullptr;
      FileDesc2* file = nullptr;
      GetArrArea(cell->arr.buffer, i, &image, 48, STYP_RECORD, &file);
      if (!image) {
        out.push_back(-2);
        continue;
      }
      record r(acts, image, nullptr);
      out.push_back(r.get_long("SerNr"));
      r.abandon();
    }
    return out;
  };
  for (bool client : {false, true}) {
    if (client) BecomeClient();
    Push_arr(STYP_RECORD, acts, nullptr, 0, nullptr, exec);
    stack_atom* cell = exec->top;
    EXPECT_EQ(GetRecordIDsAsVmArray(nullptr, cell), 0);
    EXPECT_EQ(cell->arr.buffer, nullptr);
    EXPECT_EQ(GetRecordIDsAsVmArray(list, cell), 4) << client;
    EXPECT_EQ(serials(cell), (std::vector<int32_t>{4, 8, blank, blank})) << client;
    Pop_nul(exec);
  }
  m4free(list);
}

// The progress message of a server operation goes to the slot's client
// only; the status rows of a window with no jobs are none.
TEST_F(ViewData, ProgressStatusRowsAndCheckRegister) {
  static std::vector<std::string> bodies;
  bodies.clear();
  SetServerMessageSender([](socket_ref, int16_t kind, const hstring& body) {
    if (kind == smUpdateProgress) bodies.emplace_back(body.data(), size_t(body.length()));
  });
  UpdateServerOperationProgress(-1, 1, 2, 41101);
  const m4_slot_id ann = OpenSession("ANN", 903);
  UpdateServerOperationProgress(ann, 5, 10, 41102);
  ASSERT_EQ(bodies.size(), 1u);
  mem_reader in;
  in.set(bodies[0].data(), int32_t(bodies[0].size()), 0);
  hstring text;
  in.get_string(text);
  EXPECT_EQ(text.length(), 0);
  EXPECT_EQ(in.get_long(), 5);
  EXPECT_EQ(in.get_long(), 10);
  EXPECT_EQ(in.get_long(), -1);
  EXPECT_EQ(in.get_long(), 41102);
  EXPECT_TRUE(in.complete());

  UpdateStatusRows(3);
  EXPECT_EQ(CountStatusRows(3), 0);
  status_row r;
  EXPECT_FALSE(GetStatusRow(3, 0, &r));
  BecomeClient();
  UpdateStatusRows(3);
  EXPECT_EQ(CountStatusRows(3), 0);
  ForgetStatusRows(3);

  // Later field errors of this thread's checks name the chosen register;
  // an unknown name chooses none.
  SetThreadCompno(1);
  SetRecordCheckVc("ActVc");
  EXPECT_EQ(ThreadCheckContext().reg, acts);
  EXPECT_EQ(ThreadCheckContext().errorNumber, -1);
  SetRecordCheckVc("NoSuchVc");
  EXPECT_EQ(ThreadCheckContext().reg, nullptr);
  EXPECT_EQ(RecordCheckVc(), "");
}

// The chat-bot line of a customer's session and the clone progress line.
TEST_F(ViewData, ChatBotLinesAndCloneProgress) {
  EXPECT_EQ(PopulateChatWindowOnClient("", "t", "x"), 1);
  EXPECT_EQ(PopulateChatWindowOnClient("CUST9", "t", "x"), 2);
  EXPECT_EQ(SessionIsInServerMode(1), SessionIsInServerMode(77));
  // A customer's session gets the line (from a script) only where this
  // program can send to sessions.
  const m4_slot_id customer = OpenSession("WEB1", 904);
  if (SlotArr r = AppSlotArrForSlotId(customer)) r->custCode = "CUST1";
  static std::vector<std::string> lines;
  lines.clear();
  SetServerMessageSender([](socket_ref, int16_t kind, const hstring& body) {
    if (kind == smPopulateChatWindow) lines.emplace_back(body.data(), size_t(body.length()));
  });
  EXPECT_EQ(PopulateChatWindowOnClient("CUST1", "t", "x"), 3);
  gSingleUserTelephony = true;
  const int32_t before = exec->stackSz;
  Push_hstr(hstring().copyc("CUST1"), exec);
  EXPECT_TRUE(CallQsl("ChatBotLine"));
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  ASSERT_EQ(lines.size(), 1u);
  mem_reader in;
  in.set(lines[0].data(), int32_t(lines[0].size()), 0);
  hstring title, text;
  in.get_string(title);
  in.get_string(text);
  EXPECT_TRUE(title.eqc("Title"));
  EXPECT_TRUE(text.eqc("Hello"));
  LogCapture log;
  int64_t fileStamp = kNoStamp, mainStamp = kNoStamp;
  LogOtherFilesProgressIfNeeded("a.dat", fileStamp, mainStamp);
  EXPECT_EQ(log.count("cloning other files"), 0) << "unset stamps are only set";
  fileStamp -= 20000;
  mainStamp -= 20000;
  LogOtherFilesProgressIfNeeded("b.dat", fileStamp, mainStamp);
  EXPECT_EQ(log.count("cloning other files, currently at b.dat"), 0) << "cloning.log only";
  mainStamp -= 70000;
  LogOtherFilesProgressIfNeeded("c.dat", fileStamp, mainStamp);
  EXPECT_EQ(log.count("cloning other files, currently at c.dat"), 1);
}

}  // namespace
