// The service requests through a real socket: record-list rows, system
// lists, drops, pictures, report/import/export/maintenance runs with the
// session's rights and their file names, and the journal requests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "accounting/a4runs.h"
#include "amain/compiler/compfixture.h"
#include "accounting/m4textbackup.h"
#include "defs/d8regtables.h"
#include "devtools/t4qslcust.h"
#include "engine/d4journal.h"
#include "wire/c4stylewire.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "base/m4hand.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "forms/g4bisums.h"
#include "forms/g4runs.h"
#include "forms/g4style.h"
#include "impex/i4import.h"
#include "impex/i4runs.h"
#include "links/l4windowdata.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "phone/p4gateway.h"
#include "server/s4atreception.h"
#include "server/s4clonetb.h"
#include "server/s4cloud.h"
#include "sync/y4jobs.h"
#include "sync/y4syncqueue.h"
#include "amain/forms/bigate.h"
#include "serverfixture.h"
#include "servicefixture.h"
#include "startup/m4backup.h"
#include "values/m4md5.h"
#include "vm/m4execarea.h"
#include "vm/m4routines.h"
#include "wire/c4pools.h"
#include "wire/c4structs.h"
#include "users/m4sessions.h"

namespace services_test {

using namespace servertest;
using namespace servicetest;

// The server fixture with the criteria register "RcVc" besides the
// database fixture's registers.
class Services : public Sessions {
 protected:
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "f6", M4Str, 60}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TodoFlag", M4Int},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    orv = NameToVc(ggp, "ORVc");
    links = NameToVc(ggp, "RLinkVc");
    hist = NameToVc(ggp, "RHistVc");
    rc = NameToVc(ggp, "RcVc");
    ASSERT_TRUE(orv && rc);
    CreateDatabase();
    nettest::start_layer();
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(true);
    // A free port can be taken by another process before the bind: retry.
    for (int attempt = 0; attempt < 5 && (!listener_ || !listener_->ok()); attempt++) {
      delete listener_;
      listener_ = new nettest::Listener(s_client);
    }
    ASSERT_TRUE(listener_->ok());
    ClearReportRuns();
    ClearExportRuns();
    ClearImportRuns();
    ClearDocumentRuns();
    // The runs the tests ask for, registered as the server's start-up
    // registers its objects' runs: a client's request for a run that is
    // not registered is refused and its session told so.
    RegReport("Sales", "0", "SalesRn", "", "");
    RegReport("Stock", "0", "StockRn", "", "");
    RegDocument("Order form", "0", "OrderForm", "", "");
    RegDocument("Invoice", "0", "InvForm", "", "");
    RegExport("Customers", "0", "CUExp", "");
    RegImport("Customers", "0", "CUImp", "");
    RegImport("Receivables", "0", "ARImp", "");
    AddMaintenanceToUI("Fix all", "0", "FixAll", "", kFunctionMaintenance);
    AddMaintenanceToUI("Renumber", "0", "Renumber", "", kFunctionMaintenance);
  }
  void TearDown() override {
    ClearRegTables(nullptr);
    Sessions::TearDown();
  }
  // A session of its own machine (a second machine from a second
  // address).
  void Logged(Raw& raw, const char* source = "127.0.0.1", const char* machine = "M1") {
    SignIn(raw, "ANN", source, machine);
  }
  // The session's rights: the rows given, everything else full.
  void Rights(Raw& raw, std::vector<SlotAccessRow> rows) {
    auto access = std::make_shared<SlotAccessRec>();
    access->rows = std::move(rows);
    SetSlotAccess(FindSlot(raw.session), access);
  }
  // A criteria record of "RcVc" with its run name (and upload name).
  void Criteria(m4area* b, const char* run, const char* upload = "") {
    Rec r(rc);
    r.set("repname", run);
    r.set("f6", upload);
    ROSendPost(b, rc, r.p());
  }
  // Sends a request that gets no reply, then waits until the server has
  // served it (the echo after it comes back).
  void SendNoWait(Raw& raw, int16_t type, const std::function<void(m4area*)>& fill) {
    raw.Send(type, fill);
    ASSERT_EQ(raw.Alive(), 0);
  }
  // A new attachment of the bytes under the name, linked from order n.
  void AttachTo(int32_t order, const char* name, const std::string& bytes) {
    FileDesc2* attach = NameToVc(ggp, "Attach2Vc");
    record att(attach);
    att.set_long("SerNr", ++attachments_);
    m4_uuid_t uuid{};
    uuid.bytes[0] = uint8_t(attachments_);
    uuid.bytes[19] = 0x5A;
    att.set_uuid("UUID", &uuid);
    int32_t recid = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(attach, att.get_dpr(), &recid, &error, -1));
    hstring n;
    ASSERT_TRUE(UpdateAttachment(bytes.data(), int32_t(bytes.size()), att, n.copyc(name)));
    hstring id;
    BuildRecordIdStrH(attach, 1, att.get_dpr(), id);
    ASSERT_TRUE(RLinkPost(OrderId(order), id, hstring(), 0));
  }
  FileDesc2* rc = nullptr;
  int32_t attachments_ = 0;
};

TEST_F(Services, ListRowsByPositionDescendingFilteredAndCapped) {
  Orders(12);
  Raw a;
  Logged(a);
  auto ask = [&](const ListAsk& q, int16_t type = mpMlistRows) {
    a.Send(type, [&](m4area* b) { WriteListAsk(b, q); });
    Answer answer = a.Read();
    EXPECT_EQ(answer.status, 0);
    if (answer.body.empty()) {
      ListReply none;
      none.ok = true;
      return none;
    }
    return ReadList(answer.body);
  };
  ListReply r = ask({});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.total, 12);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"1:Order 1", "2:Order 2", "3:Order 3"}));
  // Descending: positions count from the end; past the end a position is empty.
  r = ask({.first = 1, .count = 3, .descending = 1});
  EXPECT_EQ(r.rows, (std::vector<std::string>{"12:Order 12", "11:Order 11", "10:Order 10"}));
  r = ask({.first = 11, .count = 3});
  EXPECT_EQ(r.rows, (std::vector<std::string>{"11:Order 11", "12:Order 12", "-"}));
  // -1 asks for five rows; the asynchronous twin answers the same.
  r = ask({.first = 2, .count = -1}, mpMlistRowsAsync);
  EXPECT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(r.rows[0], "2:Order 2");
  // A count of 2^31 - 1 is cut to 1,000 rows.
  r = ask({.first = 1, .count = INT32_MAX});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rows.size(), 1000u);
  // Filtered: "Order 1" matches 1, 10, 11 and 12; position 0 is an empty
  // row. Filling stopped with enough matches: the total adds 5 (more may
  // follow); an exhausted key gives the exact count.
  r = ask({.first = 0, .count = 3, .filtered = true, .selection = "\"order 1\""});
  EXPECT_EQ(r.total, 8);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"-", "1:Order 1", "10:Order 10"}));
  r = ask({.first = 2, .count = 10, .filtered = true, .selection = "\"order 1\""});
  EXPECT_EQ(r.total, 4);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"10:Order 10", "11:Order 11", "12:Order 12"}));
  // A pattern term holds for a whole field text: "12*" only for SerNr 12.
  r = ask({.first = 1, .count = 10, .descending = 1, .filtered = true, .selection = "12*"});
  EXPECT_EQ(r.rows, (std::vector<std::string>{"12:Order 12"}));
  // "A*" holds for the names beginning with A only.
  for (auto [n, name] : {std::pair{13, "Apple"}, std::pair{14, "Bpple"}, std::pair{15, "Avocado"}}) {
    Rec o(orv);
    FillOrder(o, n);
    o.set("Name", name);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, o.p(), &id, &error, -1));
  }
  r = ask({.first = 1, .count = 10, .filtered = true, .selection = "A*"});
  EXPECT_EQ(r.total, 2);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"13:Apple", "15:Avocado"}));
}

TEST_F(Services, ListRowsRefuseBadRequestsWithAnEmptyBody) {
  Orders(2);
  Raw a;
  Logged(a);
  for (const ListAsk& q : {ListAsk{.reg = "NoSuchVc"}, ListAsk{.columns = 21}}) {
    a.Send(mpMlistRows, [&](m4area* b) { WriteListAsk(b, q); });
    Answer answer = a.Read();
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.body.empty());
  }
  // No access to the register: refused.
  Rights(a, {{2, "ORVc", 5}});
  a.Send(mpMlistRows, [&](m4area* b) { WriteListAsk(b, ListAsk{}); });
  EXPECT_EQ(a.Read().status, kStatusNotAllowed);
}

TEST_F(Services, SystemListsDropsPicturesAndPanelRows) {
  Orders(3);
  Raw a;
  Logged(a);
  // 37 of a kind with no rows: only the end marker.
  a.Send(mpSysList, [](m4area* b) {
    ROSendInt(b, 3);
    for (int i = 0; i < 3; i++) ROSendStrp(b, nullptr);
  });
  Answer s = a.Read();
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.body, std::string("\0\0", 2));
  // 63: the found flag of the last id; lists that do not fit are refused.
  auto drop = [&](const char* source, std::vector<int32_t> ids, int32_t bytes) {
    a.Send(mpDoBrowseDrag, [&](m4area* b) {
      ROSendLong(b, 1);
      ROSendCStr(b, source);
      ROSendCStr(b, "ORVc");
      ROSendLong(b, bytes);
      for (int32_t id : ids) ROSendLong(b, id);
    });
    return a.Read();
  };
  int32_t first = -1;
  {
    Rec r(orv);
    uint64_t seq = 0;
    ASSERT_TRUE(m4_ReadLogicalLPCKey(orv, "SerNr", 1, r.p(), &first, &seq, false, nullptr));
  }
  Answer d = drop("ORVc", {first}, 4);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.body.substr(0, 2), std::string("\0\1", 2));
  EXPECT_EQ(drop("ORVc", {first, 999999}, 8).body.substr(0, 2), std::string("\0\0", 2));
  EXPECT_EQ(drop("ORVc", {first}, 6).status, kStatusNotAllowed);
  EXPECT_EQ(drop("ORVc", {first}, 400).status, kStatusNotAllowed);
  EXPECT_EQ(drop("NoSuchVc", {first}, 4).status, kStatusNotAllowed);
  // 146: an empty register name answers an empty body; no picture is kind 0.
  auto picture = [&](const char* reg) {
    a.Send(mpGetRecordIDImage, [&](m4area* b) {
      ROSendCStr(b, reg);
      ROSendLong(b, first);
    });
    return a.Read();
  };
  Answer p = picture("");
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.body.empty());
  p = picture("ORVc");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.body.substr(0, 2), std::string("\0\0", 2));
  EXPECT_EQ(picture("NoSuchVc").status, kStatusNotAllowed);
  // 151: the record window data and no panel rows.
  a.Send(mpFillRMRows, [&](m4area* b) { ROSendStrm(b, OrderId(1)); });
  Answer panel = a.Read();
  EXPECT_EQ(panel.status, 0);
  mem_reader in;
  in.set(panel.body.data(), int(panel.body.size()), 0);
  record_window_data rwd;
  ReadRWD(in, &rwd);
  EXPECT_EQ(in.get_long(), 0);
  EXPECT_TRUE(in.complete());
  EXPECT_EQ(in.pos, in.length);
}

TEST_F(Services, RunsAreCheckedAgainstTheSessionsRights) {
  LogCapture log;
  Raw a;
  Logged(a);
  Rights(a, {{4, "SalesRn", 5}, {8, "FixAll", 5}, {6, "CUExp", 5}, {7, "CUImp", 5}, {5, "OrderForm", 5}});
  // Reports: no reply either way; only the allowed one runs.
  for (const char* run : {"SalesRn", "StockRn"})
    SendNoWait(a, mpDoReport, [&](m4area* b) {
      ROSendStrp(b, nullptr);
      Criteria(b, run);
    });
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "StockRn");
  // Maintenance: refused with 13, else run.
  auto maint = [&](const char* run) {
    a.Send(mpMaint, [&](m4area* b) { Criteria(b, run); });
    return a.Read().status;
  };
  EXPECT_EQ(maint("FixAll"), kStatusNotAllowed);
  EXPECT_EQ(maint("Renumber"), 0);
  ASSERT_EQ(MaintRuns().size(), 1u);
  EXPECT_EQ(MaintRuns()[0].name, "Renumber");
  EXPECT_EQ(log.count("mpDoReport (13) refused: no access to SalesRn"), 1) << log.text();
  EXPECT_EQ(log.count("mpMaint (34) refused: no access to FixAll"), 1) << log.text();
  // Imports of the client's text input.
  auto import = [&](const char* run) {
    a.Send(mpDoImport, [&](m4area* b) {
      ROSendLong(b, 0);
      Criteria(b, run);
      ROSendBool(b, 0);
    });
    return a.Read().status;
  };
  EXPECT_EQ(import("CUImp"), kStatusNotAllowed);
  EXPECT_EQ(import("ARImp"), 0);
  // Documents: the record comes back with the result.
  auto document = [&](const char* run) {
    a.Send(mpPrintDocument, [&](m4area* b) {
      ROSendCStr(b, "ORVc");
      Criteria(b, run);
      Rec r(orv);
      r.l("SerNr") = 5;
      ROSendPost(b, orv, r.p());
      ROSendBool(b, 0);
    });
    return a.Read();
  };
  EXPECT_EQ(document("OrderForm").status, kStatusNotAllowed);
  EXPECT_TRUE(DocumentRuns().empty());
  Answer printed = document("InvForm");
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(DocumentRuns().size(), 1u);
  // Report-generator runs need the rights to reports in general.
  Rights(a, {{4, "", 5}});
  SendNoWait(a, mpGenerateReport, [](m4area* b) {
    ROSendHandle(b, nullptr);
    ROSendVarpool(b, nullptr);
  });
  SendNoWait(a, mpDoReport, [&](m4area* b) {
    ROSendStrp(b, nullptr);
    Criteria(b, "StockRn");
  });
  EXPECT_EQ(ReportRuns().size(), 1u);
  // The report list answers the same on both requests.
  a.Send(mpGetReportList, nullptr);
  Answer list = a.Read();
  a.Send(mpGetReportListAsync, nullptr);
  Answer listAsync = a.Read();
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.body, listAsync.body);
}

// A run the server has not registered is refused, and the session that
// asked for it gets a system message saying so (a report request has no
// reply of its own to carry the refusal); a registered one runs with no
// such message.
TEST_F(Services, AnUnregisteredRunIsRefusedAndItsSessionToldSo) {
  LogCapture log;
  // Runs are served in the thread's script context, as at a server.
  if (!GetThreadExec()) NewExecp();
  Raw a;
  Logged(a);
  auto report = [&](const char* run) {
    a.Send(mpDoReport, [&](m4area* b) {
      ROSendStrp(b, nullptr);
      Criteria(b, run);
    });
  };
  report("UnlistedRn");
  const std::string frame = a.NextFrame();
  ServerFrameHead head;
  ASSERT_TRUE(ReadServerFrameHead(frame.data(), int(frame.size()), &head)) << log.text();
  EXPECT_EQ(head.type, smSystemMess);
  EXPECT_NE(frame.find("UnlistedRn is not a registered run here: refused"), std::string::npos) << frame;
  EXPECT_EQ(log.count("A client asked for UnlistedRn, which is not a registered run: refused"), 1) << log.text();
  report("StockRn");
  EXPECT_EQ(a.Alive(), 0);
  EXPECT_EQ(log.count("which is not a registered run"), 1) << log.text();
}

// Record ids are shared by the companies of a database file: an id of a
// record another company stored, sent in a request, reads as no record
// in every request that takes ids (records for a script's array, a drop,
// a star search's start), and that record's contents never go back.
TEST_F(Services, IdsOfAnotherCompanysRecordsReadAsNoRecord) {
  Orders(2);
  SetCompanyProgMode(7, 0);
  SetThreadCompno(7);
  int32_t foreign = -1;
  {
    Rec r(orv);
    FillOrder(r, 99);
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &foreign, &error, -1)) << error;
  }
  SetThreadCompno(1);
  SetCompanyProgMode(7, -1);
  ASSERT_GT(foreign, 0);
  Raw a;
  Logged(a);
  // 2024: the record comes back empty.
  a.Send(mpGetRecordIDsAsVmArray, [&](m4area* b) {
    ROSendCStr(b, "ORVc");
    handle_dummy_struct* h = M4HandleFromMem(&foreign, 4);
    ROSendHandle(b, h);
    m4free(h);
  });
  Answer got = a.Read();
  ASSERT_EQ(got.status, 0);
  mem_reader in;
  in.set(got.body.data(), int(got.body.size()), 0);
  ASSERT_EQ(in.get_long(), 1);
  Rec back(orv);
  ASSERT_TRUE(in.get_post(orv, back.p(), 1));
  EXPECT_NE(back.l("SerNr"), 99);
  // 63: not found.
  a.Send(mpDoBrowseDrag, [&](m4area* b) {
    ROSendLong(b, 1);
    ROSendCStr(b, "ORVc");
    ROSendCStr(b, "ORVc");
    ROSendLong(b, 4);
    ROSendLong(b, foreign);
  });
  Answer drop = a.Read();
  EXPECT_EQ(drop.status, 0);
  EXPECT_EQ(drop.body.substr(0, 2), std::string("\0\0", 2));
  // 69: no start, and no record in the answer.
  a.Send(mpStarSearch, [&](m4area* b) {
    ROSendCStr(b, "ORVc");
    ROSendCStr(b, "SerNr");
    const unsigned char all[] = {1, '*'};
    ROSendStrp(b, all);
    ROSendLong(b, 2);
    ROSendInt(b, M4Str);
    ROSendLong(b, foreign);
    ROSendBool(b, 0);
  });
  Answer search = a.Read();
  ASSERT_EQ(search.status, 0);
  in.set(search.body.data(), int(search.body.size()), 0);
  EXPECT_EQ(in.get_int(), 0);
  (void)in.get_long();
  (void)in.get_long();
  Rec found(orv);
  ASSERT_TRUE(in.get_post(orv, found.p(), 1));
  EXPECT_NE(found.l("SerNr"), 99);
}

// The long runs log their duration when they run, never when refused.
TEST_F(Services, LongRunsLogTheirDurationOnlyWhenTheyRun) {
  LogCapture log;
  const auto verbosity = ggp->verbosity;
  ggp->verbosity = kVerbVerbose;
  Raw a;
  Logged(a);
  Rights(a, {{8, "FixAll", 5}, {7, "CUImp", 5}});
  auto durations = [&] { return log.count("Duration "); };
  auto maint = [&](const char* run) {
    a.Send(mpMaint, [&](m4area* b) { Criteria(b, run); });
    return a.Read().status;
  };
  auto import = [&](const char* run) {
    a.Send(mpDoImport, [&](m4area* b) {
      ROSendLong(b, 0);
      Criteria(b, run);
      ROSendBool(b, 0);
    });
    return a.Read().status;
  };
  auto report = [&] {
    SendNoWait(a, mpDoReport, [&](m4area* b) {
      ROSendStrp(b, nullptr);
      Criteria(b, "StockRn");
    });
  };
  EXPECT_EQ(maint("FixAll"), kStatusNotAllowed);
  EXPECT_EQ(import("CUImp"), kStatusNotAllowed);
  EXPECT_EQ(durations(), 0) << log.text();
  EXPECT_EQ(maint("Renumber"), 0);
  EXPECT_EQ(durations(), 1) << log.text();
  EXPECT_EQ(import("ARImp"), 0);
  EXPECT_EQ(durations(), 2) << log.text();
  const auto saved = ggp->sw.reportParallelism;
  ggp->sw.reportParallelism = 0;
  report();
  ggp->sw.reportParallelism = saved;
  EXPECT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(durations(), 3) << log.text();
  ggp->verbosity = verbosity;
}

// Client-chosen file names stay one name inside their folder.
TEST_F(Services, ExportAndUploadNamesStayInTheirFolders) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("Attach", 0755), 0);
  ASSERT_EQ(mkdir("Export", 0755), 0);
  auto write = [](const char* path) {
    FILE* f = std::fopen(path, "w");
    std::fputs("data", f);
    std::fclose(f);
  };
  auto exists = [](const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
  };
  write("TARNO.QDB");
  write("Attach/UP1");
  write("Attach/UP2");
  ASSERT_EQ(symlink("../TARNO.QDB", "Export/link"), 0);
  Raw a;
  Logged(a);
  auto exportTo = [&](const char* name) {
    SendNoWait(a, mpDoExport, [&](m4area* b) {
      Criteria(b, "CUExp");
      hstring n;
      ROSendStrm(b, n.copyc(name));
    });
  };
  for (const char* bad : {"../x", "/tmp/x", "..", ".hidden", "a/b", "", "link"}) exportTo(bad);
  EXPECT_FALSE(exists("x"));
  EXPECT_TRUE(ExportRuns().empty());
  // "link" passes the name check but is never written through.
  struct stat st;
  ASSERT_EQ(stat("TARNO.QDB", &st), 0);
  EXPECT_EQ(st.st_size, 4);
  exportTo("out.txt");
  EXPECT_TRUE(exists("Export/out.txt"));
  // Without the export right nothing is written.
  Rights(a, {{6, "CUExp", 5}});
  exportTo("out2.txt");
  EXPECT_FALSE(exists("Export/out2.txt"));
  EXPECT_EQ(ExportRuns().size(), 1u);
  Rights(a, {});
  // 23: a path in "f6" deletes and reads nothing; a good name is imported
  // and then removed.
  auto upload = [&](const char* run, const char* name) {
    a.Send(mpServerImport, [&](m4area* b) {
      Criteria(b, run, name);
      ROSendBool(b, 0);
    });
    return a.Read().status;
  };
  EXPECT_EQ(upload("ARImp", "../TARNO.QDB"), kStatusNotAllowed);
  EXPECT_TRUE(exists("TARNO.QDB"));
  EXPECT_TRUE(ImportRuns().empty());
  EXPECT_EQ(upload("ARImp", "UP1"), 0);
  EXPECT_FALSE(exists("Attach/UP1"));
  ASSERT_EQ(ImportRuns().size(), 1u);
  EXPECT_EQ(ImportRuns()[0].file, "Attach/UP1");
  // Without the import right nothing is read or removed.
  Rights(a, {{7, "CUImp", 5}});
  EXPECT_EQ(upload("CUImp", "UP2"), kStatusNotAllowed);
  EXPECT_TRUE(exists("Attach/UP2"));
}

TEST_F(Services, JournalChangesAndCancellingOthersReportsNeedAdminClient) {
  Raw a;
  Logged(a);
  auto status = [&](int16_t type) {
    a.Send(type, nullptr);
    return a.Read();
  };
  // 108 lists for everyone.
  Answer list = status(108);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.body.substr(0, 4), std::string("\0\0\0\0", 4));
  Rights(a, {{9, "AdminClient", 5}});
  for (int16_t type : {110, 111, 112}) EXPECT_EQ(status(type).status, kStatusNotAllowed) << type;
  EXPECT_EQ(status(108).body.substr(0, 4), std::string("\0\0\0\0", 4));
  // Another session's report is cancelled only with "AdminClient".
  AddRunningReport("R-other", 999);
  AddRunningReport("R-own", FindSlot(a.session));
  auto cancel = [&](const char* id) {
    a.Send(mpCancelReport, [&](m4area* b) {
      ROSendStrp(b, nullptr);
      hstring h;
      ROSendStrm(b, h.copyc(id));
    });
    EXPECT_EQ(a.Read().status, 0);
  };
  cancel("R-other");
  cancel("R-own");
  EXPECT_FALSE(RunningReportCancelled("R-other"));
  EXPECT_TRUE(RunningReportCancelled("R-own"));
  Rights(a, {{9, "AdminClient", 1}});
  cancel("R-other");
  EXPECT_TRUE(RunningReportCancelled("R-other"));
  EXPECT_EQ(status(110).status, 0);
  list = status(108);
  EXPECT_EQ(list.body.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(status(111).status, 0);
  EXPECT_EQ(status(108).body.substr(0, 4), std::string("\0\0\0\0", 4));
}


// Every record of a register in main-key order, by the fields asked.
std::vector<std::string> Rows(FileDesc2* reg, std::vector<const char*> fields) {
  std::vector<std::string> rows;
  const int32_t total = ViewCKeySize(reg, nullptr);
  for (int32_t p = 1; p <= total; p++) {
    Rec r(reg);
    int32_t id = 0;
    uint64_t seq = 0;
    if (!m4_ReadLogicalLPCKey(reg, nullptr, p, r.p(), &id, &seq, false, nullptr)) continue;
    std::string row;
    for (const char* f : fields) {
      unsigned char text[256];
      F3Get(reg, r.p(), f, text, 0);
      if (!row.empty()) row += '|';
      row.append(reinterpret_cast<char*>(text + 1), text[0]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(Services, LinksCommentsHistoryAndRecordsById) {
  Orders(2);
  Raw a;
  Logged(a);
  FileDesc2* sister = NameToVc(ggp, "UQSisterVc");
  // 2020 twice: one link; an empty identifier stores nothing.
  auto post = [&](const std::string& from, const std::string& to) {
    a.Send(mpRLinkPost, [&](m4area* b) {
      unsigned char f[256] = {uint8_t(from.size())}, t[256] = {uint8_t(to.size())};
      std::memcpy(f + 1, from.data(), from.size());
      std::memcpy(t + 1, to.data(), to.size());
      ROSendStrp(b, f);
      ROSendStrp(b, t);
      ROSendStrp(b, nullptr);
      ROSendInt(b, 3);
    });
    return a.Read().status;
  };
  const std::string one = Str(OrderId(1)), two = Str(OrderId(2));
  EXPECT_EQ(post(one, two), 0);
  EXPECT_EQ(post(one, two), 0);
  EXPECT_EQ(post("", two), 0);
  EXPECT_EQ(Rows(links, {"FromRecidStr", "ToRecidStr", "LinkType"}),
            (std::vector<std::string>{one + "|" + two + "|3"}));
  // 2019 changes the text of the existing link and creates none.
  auto update = [&](int32_t from, int32_t to, const char* text) {
    a.Send(mpUpdateRLink, [&](m4area* b) {
      for (int32_t n : {from, to}) {
        ROSendCStr(b, "ORVc");
        ROSendInt(b, 1);
        Rec r(orv);
        r.l("SerNr") = n;
        ROSendPost(b, orv, r.p());
      }
      unsigned char t[256] = {uint8_t(std::strlen(text))};
      std::memcpy(t + 1, text, t[0]);
      ROSendStrp(b, t);
    });
    return a.Read().status;
  };
  EXPECT_EQ(update(1, 2, "see also"), 0);
  EXPECT_EQ(update(2, 1, "back"), 0);
  EXPECT_EQ(Rows(links, {"Comment"}), (std::vector<std::string>{"see also"}));
  // 2011: the comment is stored and linked one way from the record.
  a.Send(mpAddComment, [&](m4area* b) {
    ROSendCStr(b, "UQSisterVc");
    Rec c(sister);
    c.set("Code", "N1");
    c.set("Note", "call back");
    ROSendPost(b, sister, c.p());
    ROSendCStr(b, "ORVc");
    Rec r(orv);
    r.l("SerNr") = 2;
    ROSendPost(b, orv, r.p());
    ROSendLong(b, 1);
  });
  EXPECT_EQ(a.Read().status, 0);
  EXPECT_EQ(Rows(sister, {"Code", "Note"}), (std::vector<std::string>{"N1|call back"}));
  const std::vector<std::string> all = Rows(links, {"FromRecidStr", "Comment", "LinkType"});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(std::find(all.begin(), all.end(), two + "|COMMENT|1"), all.end());
  // 2023 gets no reply and stores a history record of the record.
  const size_t before = Rows(hist, {"RecidStr"}).size();
  SendNoWait(a, mpLogRecordHistory, [&](m4area* b) {
    ROSendCStr(b, "ORVc");
    Rec r(orv);
    r.l("SerNr") = 1;
    ROSendPost(b, orv, r.p());
    ROSendLong(b, 1);
    hstring who;
    ROSendStrm(b, who.copyc("SOMEONE-ELSE"));
    ROSendInt(b, 2);
    ROSendBool(b, 0);
  });
  const std::vector<std::string> history = Rows(hist, {"RecidStr"});
  ASSERT_EQ(history.size(), before + 1);
  EXPECT_NE(std::find(history.begin(), history.end(), one), history.end());
  // 2024: records by id; a list that is not whole ids is refused.
  std::vector<int32_t> ids;
  for (int32_t p = 1; p <= 2; p++) {
    Rec r(orv);
    int32_t id = 0;
    uint64_t seq = 0;
    ASSERT_TRUE(m4_ReadLogicalLPCKey(orv, "SerNr", p, r.p(), &id, &seq, false, nullptr));
    ids.insert(ids.begin(), id);
  }
  auto byId = [&](int32_t bytes) {
    a.Send(mpGetRecordIDsAsVmArray, [&](m4area* b) {
      ROSendCStr(b, "ORVc");
      handle_dummy_struct* h = M4HandleFromMem(ids.data(), bytes);
      ROSendHandle(b, h);
      m4free(h);
    });
    return a.Read();
  };
  Answer got = byId(8);
  ASSERT_EQ(got.status, 0);
  mem_reader in;
  in.set(got.body.data(), int(got.body.size()), 0);
  ASSERT_EQ(in.get_long(), 2);
  for (int32_t want : {2, 1}) {
    Rec r(orv);
    ASSERT_TRUE(in.get_post(orv, r.p(), 1));
    EXPECT_EQ(r.l("SerNr"), want);
  }
  EXPECT_EQ(byId(6).status, kStatusNotAllowed);
  // 130 without such an attachment: the file name as sent and no bytes.
  a.Send(mpGetAttachmentToWindow, [&](m4area* b) {
    ROSendStrm(b, OrderId(1));
    hstring text;
    ROSendStrm(b, text.copyc("HtmlMailDClass"));
    m4_uuid_t id{};
    ROSendUUID(b, &id);
    ROSendStrm(b, text.copyc("cid-1"));
    ROSendStrm(b, text.copyc(""));
    ROSendStrm(b, text.copyc("logo.png"));
  });
  Answer none = a.Read();
  EXPECT_EQ(none.status, 0);
  mem_reader att;
  att.set(none.body.data(), int(none.body.size()), 0);
  hstring name;
  att.get_string(name);
  EXPECT_EQ(Str(name), "logo.png");
  EXPECT_EQ(att.get_long(), -1);
  // An owner the session may not read, or of another company: refused.
  auto ownedBy = [&](const hstring& owner) {
    a.Send(mpGetAttachmentToWindow, [&](m4area* b) {
      ROSendStrm(b, owner);
      hstring text;
      ROSendStrm(b, text.copyc("HtmlMailDClass"));
      m4_uuid_t id{};
      ROSendUUID(b, &id);
      ROSendStrm(b, text.copyc("cid-1"));
      ROSendStrm(b, text.copyc(""));
      ROSendStrm(b, text.copyc("logo.png"));
    });
    return a.Read().status;
  };
  EXPECT_EQ(ownedBy(OrderId(1, 7)), kStatusNotAllowed);
  Rights(a, {{2, "ORVc", 5}});
  EXPECT_EQ(ownedBy(OrderId(1)), kStatusNotAllowed);
  Rights(a, {});
  EXPECT_EQ(ownedBy(OrderId(1)), 0);
  // Unknown registers are refused.
  a.Send(mpRLinkExists, [&](m4area* b) {
    ROSendCStr(b, "NoSuchVc");
    ROSendLong(b, 0);
    ROSendInt(b, 1);
    ROSendBool(b, 0);
  });
  EXPECT_EQ(a.Read().status, kStatusNotAllowed);
}

// 150: each new activity takes the next number, is a to-do and is linked
// both ways with the record.
TEST_F(Services, NewActivitiesAreNumberedToDosLinkedBothWays) {
  Orders(2);
  Raw a;
  Logged(a);
  FileDesc2* acts = NameToVc(ggp, "ActVc");
  ASSERT_NE(acts, nullptr);
  auto create = [&](const char* reg, int32_t order) {
    a.Send(mpCreateNewActivity, [&](m4area* b) {
      ROSendCStr(b, reg);
      Rec r(orv);
      r.l("SerNr") = order;
      ROSendPost(b, orv, r.p());
      ROSendInt(b, 1);
    });
    return a.Read();
  };
  std::vector<std::string> ids;
  for (int32_t order : {1, 2}) {
    Answer got = create("ORVc", order);
    ASSERT_EQ(got.status, 0);
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    Rec act(acts);
    ASSERT_TRUE(in.get_post(acts, act.p(), 1));
    EXPECT_TRUE(in.complete());
    EXPECT_EQ(act.l("SerNr"), order);
    EXPECT_EQ(act.i("TodoFlag"), 1);
    hstring id;
    BuildRecordIdStrH(acts, 1, act.p(), id);
    ids.push_back(Str(id));
  }
  std::vector<std::string> stored = Rows(links, {"FromRecidStr", "ToRecidStr"});
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> want;
  for (int32_t order : {1, 2}) {
    const std::string o = Str(OrderId(order)), act = ids[size_t(order - 1)];
    want.push_back(o + "|" + act);
    want.push_back(act + "|" + o);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stored, want);
  EXPECT_EQ(Rows(acts, {"SerNr"}).size(), 2u);
  EXPECT_EQ(create("NoSuchVc", 1).status, kStatusNotAllowed);
}

// 2005: the record window's picture is the last linked picture
// attachment; other attachments are passed over, and a picture above
// 300,000 bytes comes by its name only.
TEST_F(Services, TheRecordPictureIsTheLastLinkedPictureAttachment) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("Attach", 0755), 0);
  Orders(3);
  AttachTo(1, "small.jpg", "JPG");
  AttachTo(1, "big.PNG", std::string(400000, 'p'));
  AttachTo(2, "photo.jpeg", "JPEG");
  AttachTo(2, "notes.txt", "text");
  Raw a;
  Logged(a);
  struct Picture {
    std::string name;
    int16_t kind = -1;
    int32_t bytes = -2;
    std::string data;
  };
  auto picture = [&](int32_t order) {
    a.Send(mpGetAttachedImageHandle, [&](m4area* b) {
      ROSendCStr(b, "ORVc");
      Rec r(orv);
      r.l("SerNr") = order;
      ROSendPost(b, orv, r.p());
      ROSendLong(b, 1);
    });
    Answer got = a.Read();
    EXPECT_EQ(got.status, 0);
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    Picture p;
    hstring name;
    in.get_string(name);
    p.name = Str(name);
    p.kind = in.get_int();
    handle_dummy_struct* h = nullptr;
    in.get_handle(&h, &p.bytes);
    if (h) {
      p.data.assign(reinterpret_cast<const char*>(h), size_t(p.bytes));
      m4free(h);
    } else {
      p.bytes = -1;
    }
    EXPECT_TRUE(in.complete());
    return p;
  };
  auto fileName = [&](int32_t serNr) {
    record att(NameToVc(ggp, "Attach2Vc"));
    att.set_long("SerNr", serNr);
    EXPECT_TRUE(m4_ReadFirstLPMain(att.get_fnr(), att.get_dpr(), 1, kIxExact, nullptr, nullptr));
    hstring n;
    GetAttachName(att, n);
    return Str(n);
  };
  Picture big = picture(1);
  EXPECT_EQ(big.kind, 3);
  EXPECT_EQ(big.name, fileName(2));
  EXPECT_EQ(big.bytes, -1);
  Picture photo = picture(2);
  EXPECT_EQ(photo.kind, 2);
  EXPECT_EQ(photo.name, fileName(3));
  EXPECT_EQ(photo.data, "JPEG");
  Picture none = picture(3);
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.kind, 0);
  EXPECT_EQ(none.bytes, -1);
}

std::vector<int32_t> g_polled;
void NoteTag(int32_t tag, mem_reader& in) { g_polled.push_back(tag * 1000 + in.get_int()); }

TEST_F(Services, SyncRequestsQueueInOrderForTheirSessionsOnly) {
  ClearSyncQueue();
  Raw a, b;
  Logged(a);
  Logged(b, "127.0.0.2", "M2");
  // Nothing is answered: the echo after them is the first reply.
  for (int16_t type : {mpNewSyncPost, mpNewSyncBlock, mpNewSyncDelPost})
    a.Send(type, [&](m4area* m) { ROSendInt(m, int16_t(type % 100)); });
  ASSERT_EQ(a.Alive(), 0);
  b.Send(mpNewSyncPost, [&](m4area* m) { ROSendInt(m, 7); });
  ASSERT_EQ(b.Alive(), 0);
  std::vector<int32_t> tags;
  for (const SyncQueueItem& item : SyncQueueItems()) tags.push_back(item.tag);
  EXPECT_EQ(tags, (std::vector<int32_t>{98, 136, 102, 98}));
  // 99 names no session of its own: refused without a logged-in one.
  const int inits = SyncInitRequests();
  Raw c;
  Open(c);
  c.Send(mpSyncInit, nullptr, 0);
  (void)c.Read(300);  // serves it; no reply comes
  EXPECT_EQ(SyncInitRequests(), inits);
  a.Send(mpSyncInit, nullptr);
  ASSERT_EQ(a.Alive(), 0);
  EXPECT_EQ(SyncInitRequests(), inits + 1);
  // An item whose session ended is dropped; the others run in order.
  for (int32_t tag : {98, 136, 102}) SetSyncQueueHandler(tag, NoteTag);
  ASSERT_TRUE(SetSlotUsage(FindSlot(b.session), kSlotFree));  // b's session ends
  g_polled.clear();
  bool worked = false;
  EXPECT_EQ(PollSyncQueue(int(MillisecondsSinceStart()), 10000, true, &worked), 0);
  EXPECT_TRUE(worked);
  EXPECT_EQ(g_polled, (std::vector<int32_t>{98098, 136036, 102002}));
  InstallSyncQueueHandlers();
  // 80 changes nothing and sends nothing.
  a.Send(mpSyncPostDone, nullptr);
  ASSERT_EQ(a.Alive(), 0);
  EXPECT_TRUE(SyncQueueItems().empty());
}

TEST_F(Services, OnlyAnAdministratorRegistersThePbxGateway) {
  ClearPbxGateways();
  Raw a;
  Logged(a);
  Rights(a, {{9, "AdminClient", 5}});
  SendNoWait(a, mpPBXGW, [](m4area* b) { ROSendInt(b, 1); });
  EXPECT_EQ(PbxGatewaySlot(), -1);
  Rights(a, {{9, "AdminClient", 1}});
  SendNoWait(a, mpPBXGW, [](m4area* b) { ROSendInt(b, 3); });
  EXPECT_EQ(PbxGatewaySlot(), -1);
  SendNoWait(a, mpPBXGW, [](m4area* b) { ROSendInt(b, 1); });
  EXPECT_EQ(PbxGatewaySlot(), FindSlot(a.session));
  EXPECT_EQ(GatewayKindOfSlot(FindSlot(a.session)), 1);
  ClearPbxGateways();
}

// 184 needs no session: only a cloud node's controllers are answered.
TEST_F(Services, CloudNodeRequestsComeOnlyFromTheNodesControllers) {
  auto ask = [&](const char* source) {
    Raw raw;
    raw.fd = nettest::connect_from(source, listener_->port());
    EXPECT_GE(raw.fd, 0);
    raw.Send(vi_mpCreateLCS, WriteCreateLCS, 0);
    Answer a = raw.Read(1000);
    return a.got ? std::string(a.body) : std::string(raw.Closed(1000) ? "closed" : "open");
  };
  SetCloudControllerAddresses({});
  EXPECT_EQ(ask("127.0.0.1"), "closed");
  SetCloudControllerAddresses({"127.0.0.2"});
  EXPECT_EQ(ask("127.0.0.1"), "closed");
  // From the controller: the routine's answer, false without the routine.
  EXPECT_EQ(ask("127.0.0.2"), std::string("\0\0", 2));
  // A node takes its controllers from its poll-channel settings only.
  M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", hstring().copyc("127.0.0.3"));
  TakeCloudControllersFromSettings();
  EXPECT_EQ(CloudControllerAddresses(), std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(ask("127.0.0.2"), "closed");
  EXPECT_EQ(ask("127.0.0.3"), std::string("\0\0", 2));
  M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", hstring());
  TakeCloudControllersFromSettings();
  EXPECT_TRUE(CloudControllerAddresses().empty());
  SetCloudControllerAddresses({});
}

// Every request that administers the server is refused to a session
// without "AdminClient" before it is served, with one logged line; one
// that awaits no reply gets none.
TEST_F(Services, EveryAdministrativeRequestNeedsAdminClient) {
  LogCapture log;
  Raw a;
  Logged(a);
  Rights(a, {{9, "AdminClient", 5}});
  const int32_t delay = ServerDelayMs();
  for (int16_t type : {100, 110, 111, 112, 116, 133, 152, 154, 155, 2002, 2003, 2016, 2027, 2028}) {
    SCOPED_TRACE(type);
    a.Send(type, nullptr);
    if (NoWaitCommonAC(type)) EXPECT_EQ(a.Alive(), 0);
    else EXPECT_EQ(a.Read().status, kStatusNotAllowed);
    EXPECT_EQ(log.count(std::string(AcToCstr(type)) + " (" + std::to_string(type) +
                       ") refused: no administration right"),
              1);
  }
  EXPECT_EQ(ServerDelayMs(), delay);
  EXPECT_TRUE(BackupJobs().empty());
}

TEST_F(Services, BackupDownloadsNameOneFileOfTheBackupFolderAndRestartsNeedAdminClient) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("Downloads", 0755), 0);
  { std::ofstream("Downloads/have.txt") << "x"; }
  ClearBackupJobs();
  Raw a;
  Logged(a);
  auto download = [&](const char* name) {
    a.Send(mpStartBackupDownload, [&](m4area* b) {
      hstring n;
      ROSendStrm(b, n.copyc(name));
    });
    return a.Read().status;
  };
  for (const char* bad : {"../TARNO.QDB", "/etc/passwd", ".hidden", "", "have.txt"})
    EXPECT_EQ(download(bad), kStatusNotAllowed) << bad;
  EXPECT_TRUE(BackupJobs().empty());
  EXPECT_EQ(download("tb1.txt"), 0);
  ASSERT_EQ(BackupJobs().size(), 1u);
  // The status rows show it.
  a.Send(mpGetStatusRows, nullptr);
  Answer rows = a.Read();
  mem_reader in;
  in.set(rows.body.data(), int(rows.body.size()), 0);
  ASSERT_EQ(in.get_long(), 1);
  EXPECT_EQ(in.get_int(), kJobDownload);
  EXPECT_EQ(in.get_long(), BackupJobs()[0].serial);
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "tb1.txt");
  // 116 only with "AdminClient".
  auto restart = [&] {
    a.Send(mpRestartJob, [&](m4area* b) { ROSendLong(b, BackupJobs()[0].serial); });
    return a.Read().status;
  };
  Rights(a, {{9, "AdminClient", 5}});
  EXPECT_EQ(restart(), kStatusNotAllowed);
  Rights(a, {{9, "AdminClient", 1}});
  EXPECT_EQ(restart(), 0);
  ClearBackupJobs();
}

// The sums are of every record of the register summed: a session whose
// limited access hides records of it (a user limited to his own records,
// a register with a user field) is refused them, for groups and for
// months; without the limit it is answered.
TEST_F(Services, BusinessIntelligenceSumsAreRefusedWhereLimitedAccessHidesRecords) {
  ResetBIForTests();
  BIBuildGate gate;
  ASSERT_TRUE(gate.ok());
  const int32_t savedUserFo = orv->userFo;
  orv->userFo = FieldNameDescC(orv, "CustCode")->fo;
  struct Restore {
    FileDesc2* reg;
    int32_t fo;
    ~Restore() { reg->userFo = fo; }
  } restore{orv, savedUserFo};
  Raw a;
  Logged(a);
  bi_filter filter;
  auto statuses = [&] {
    a.Send(mpGetBISums, [&](m4area* b) {
      ROSendBIFilter(b, filter);
      ROSendInt(b, 3);
      ROSendInt(b, 0);
      ROSendInt(b, kBIOrders);
    });
    const int16_t groups = a.Read().status;
    a.Send(mpGetBIDateRangeSums, [&](m4area* b) {
      ROSendBIFilter(b, filter);
      m4date day{};
      ROSendDate(b, &day);
      ROSendDate(b, &day);
      ROSendInt(b, 0);
      ROSendInt(b, kBIOrders);
    });
    return std::make_pair(groups, a.Read().status);
  };
  AppSlotArrForSlotId(FindSlot(a.session))->limitedAccess = 1;
  EXPECT_EQ(statuses(), std::make_pair(kStatusNotAllowed, kStatusNotAllowed));
  AppSlotArrForSlotId(FindSlot(a.session))->limitedAccess = 0;
  EXPECT_EQ(statuses(), std::make_pair(int16_t(0), int16_t(0)));
  gate.Open();
  ASSERT_TRUE(WaitBIBuild(60000));
}

TEST_F(Services, BusinessIntelligenceSumsAnswerNotReadyUntilTheCubeIsBuilt) {
  ResetBIForTests();
  BIBuildGate gate;
  ASSERT_TRUE(gate.ok());
  Raw a;
  Logged(a);
  bi_filter filter;
  a.Send(mpGetBISums, [&](m4area* b) {
    ROSendBIFilter(b, filter);
    ROSendInt(b, 3);
    ROSendInt(b, 0);
    ROSendInt(b, 1);
  });
  Answer sums = a.Read();
  EXPECT_EQ(sums.status, 0);
  EXPECT_EQ(sums.body, std::string("\0\1\0\0\0\0", 6));
  gate.Open();
  a.Send(mpGetBISums, [&](m4area* b) {
    ROSendBIFilter(b, filter);
    ROSendInt(b, 12);
    ROSendInt(b, 0);
    ROSendInt(b, 1);
  });
  EXPECT_EQ(a.Read().status, kStatusNotAllowed);
  // A filter set over 64 KiB is refused.
  bi_filter huge;
  const std::string codes(70000, 'C');
  huge.sets[1].copy_data(codes.data(), int(codes.size()));
  a.Send(mpGetBISums, [&](m4area* b) {
    ROSendBIFilter(b, huge);
    ROSendInt(b, 3);
    ROSendInt(b, 0);
    ROSendInt(b, 1);
  });
  EXPECT_EQ(a.Read().status, kStatusNotAllowed);
  // The first request started the build; once it is done the periods
  // answer (one month, nothing in it).
  ASSERT_TRUE(WaitBIBuild(60000));
  EXPECT_EQ(BIStatus(), 2);
  a.Send(mpGetBIDateRangeSums, [&](m4area* b) {
    ROSendBIFilter(b, filter);
    m4date d{1, 1, 2026, 0};
    ROSendDate(b, &d);
    ROSendDate(b, &d);
    ROSendInt(b, 0);
    ROSendInt(b, 1);
  });
  const Answer range = a.Read();
  ASSERT_EQ(range.body.size(), 2u + 4u + 16u);
  EXPECT_EQ(range.body.substr(0, 6), std::string("\0\0\0\0\0\1", 6));
  ResetBIForTests();
}

// Without the business logic's planner routines the calendar bridges
// answer their empty form: 38 the number 0 and an empty handle, 60 six
// empty handles.
TEST_F(Services, CalendarBridgesWithoutTheirRoutinesAnswerEmptyHandles) {
  Raw a;
  Logged(a);
  a.Send(mpConfWHandle, ConfW);
  Answer conf = a.Read();
  EXPECT_EQ(conf.status, 0);
  EXPECT_EQ(conf.body, std::string("\0\0\0\0\xff\xff\xff\xff", 8));
  a.Send(mpActsInDay, [](m4area* b) { ActsInDay(b, "ANN"); });
  Answer acts = a.Read();
  EXPECT_EQ(acts.status, 0);
  EXPECT_EQ(acts.body, std::string(24, '\xff'));
}

void CloneSecret(hstring& out) { out.copyc("clone-secret"); }

// Cloning on with "clone-secret" as the clone password for one test; at
// its end both are put back and the text-backup exporter is cleared.
class CloningOn {
 public:
  CloningOn() : cloning_(ggp->cmd.enableCloning), password_(SetClonePasswordSource(CloneSecret)) {
    ggp->cmd.enableCloning = 1;
  }
  ~CloningOn() {
    SetTextBackupExporter(nullptr);
    SetClonePasswordSource(password_);
    ggp->cmd.enableCloning = cloning_;
  }

 private:
  const uint8_t cloning_;
  const ClonePasswordSource password_;
};

// A database text backup of 1,000,000 bytes after its mark lines.
bool MillionBytes(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  std::string data(100000, 'q');
  for (int i = 0; i < 10; i++)
    if (F4Write(file, data.data(), int(data.size())) != 0) return false;
  return MarkBackupCompleted(file);
}

TEST_F(Services, CloneTextBackupIsPrivateReadInChunksAndRemovedOnceTheCloneFollowsTheJournal) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  CloningOn cloning;
  SetTextBackupExporter(MillionBytes);
  Raw c;
  Open(c);
  const std::string challenge = CloneChallenge(c);
  ASSERT_EQ(challenge.size(), 20u);
  // A wrong password starts nothing.
  auto [none, refused, why] = StartCloneBackup(c, challenge, "guess");
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(why, "incorrect password in vi_mpStartTextBackup");
  EXPECT_EQ(PendingCloneBackupPath(), "");
  auto [name, status, message] = StartCloneBackup(c, challenge, "clone-secret");
  ASSERT_EQ(status, 0) << message;
  EXPECT_EQ(name.substr(0, 2), "CT");
  const std::string path = PendingCloneBackupPath();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(kCloneBackupFolder, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const uint64_t size = uint64_t(st.st_size);
  ASSERT_GT(size, 1000000u);
  // A poll naming another file is refused: the connection closes.
  {
    Raw other;
    Open(other);
    const std::string ch = CloneChallenge(other);
    SendClonePoll(other, ch, "clone-secret", "../../TARNO.QDB", 0);
    EXPECT_TRUE(other.Closed());
  }
  // Chunks of 350,000 bytes with their digests until the end; together
  // they are the file's bytes. A poll at the end then answers finished
  // with the null chunk.
  uint64_t position = 0;
  std::vector<size_t> chunks;
  std::string copied;
  bool finished = false;
  auto poll = [&](uint64_t at, std::string* bytes) {
    SendClonePoll(c, challenge, "clone-secret", name, at);
    Answer a = c.Read();
    EXPECT_TRUE(a.got);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    finished = in.get_bool() != 0;
    unsigned char digest[256];
    in.get_to_pstring(digest, 255);
    handle_dummy_struct* h = nullptr;
    int32_t n = 0;
    in.get_handle(&h, &n);
    EXPECT_TRUE(in.complete());
    unsigned char raw[17];
    MD5Block(h, n, raw);
    char hex[33];
    for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02X", raw[1 + i]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest + 1), digest[0]), std::string(hex, 32));
    bytes->assign(h ? reinterpret_cast<const char*>(h) : "", h ? size_t(n) : 0);
    if (h) m4free(h);
    return h != nullptr;
  };
  while (!finished && chunks.size() < 10) {
    std::string part;
    poll(position, &part);
    chunks.push_back(part.size());
    copied += part;
    position += uint64_t(part.size());
  }
  EXPECT_TRUE(finished);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], 350000u);
  EXPECT_EQ(chunks[1], 350000u);
  EXPECT_EQ(position, size);
  {
    std::ifstream file(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(copied == whole);
  }
  {
    std::string past;
    EXPECT_FALSE(poll(size, &past));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(past.empty());
  }
  // Read to its end, the file stays until the clone follows the journal.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(PendingCloneBackupPath(), path);
  // 158 then gives the journal after the backup: a count and its entries;
  // a wrong password closes the connection unanswered.
  const bool journaling = JournalIsOpen();
  auto journal = [&](Raw& raw, const std::string& ch, const char* secret) { SendJournalAsk(raw, ch, secret); };
  {
    Raw other;
    Open(other);
    journal(other, CloneChallenge(other), "guess");
    EXPECT_TRUE(other.Closed());
  }
  journal(c, challenge, "clone-secret");
  Answer entries = c.Read();
  ASSERT_TRUE(entries.got);
  EXPECT_EQ(entries.status, 0);
  ASSERT_GE(entries.body.size(), 4u);
  mem_reader jr;
  jr.set(entries.body.data(), int(entries.body.size()), 0);
  EXPECT_GE(jr.get_long(), 0);
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_EQ(PendingCloneBackupPath(), "");
  if (!journaling) stop_journaling(true);
}

// A master killed while it wrote a clone's backup leaves its hidden file,
// and a restart leaves backups no clone took up again: each a whole copy
// of the database. The next start deletes them; other files stay.
TEST_F(Services, ACloneBackupStartDeletesWhatEarlierRunsLeft) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  CloningOn cloning;
  SetTextBackupExporter(MillionBytes);
  mkdir("tmp", 0755);
  mkdir(kCloneBackupFolder, 0700);
  const std::string folder = kCloneBackupFolder;
  const std::vector<std::string> left{".CT260101_0.TXT", "CT260101_1.TXT", ".CLONETB.TXT"};
  for (const char* name : {".CT260101_0.TXT", "CT260101_1.TXT", ".CLONETB.TXT", "notes.txt"})
    std::ofstream(folder + name) << "en=2\txb\t\rdatabase text";
  Raw c;
  Open(c);
  const std::string challenge = CloneChallenge(c);
  auto [name, status, message] = StartCloneBackup(c, challenge, "clone-secret");
  ASSERT_EQ(status, 0) << message;
  struct stat st;
  for (const std::string& gone : left) EXPECT_NE(lstat((folder + gone).c_str(), &st), 0) << gone;
  EXPECT_EQ(lstat((folder + "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(lstat((folder + name).c_str(), &st), 0) << "the new backup is made";
  ForgetCloneBackup();
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::atomic<bool> g_releaseBackup{false};

// A text backup of 800,000 bytes whose second half waits for the test.
bool HeldBackup(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  const std::string data(400000, 'h');
  if (F4Write(file, data.data(), int(data.size())) != 0) return false;
  for (int i = 0; i < 20000 && !g_releaseBackup; i++) usleep(1000);
  if (F4Write(file, data.data(), int(data.size())) != 0) return false;
  return MarkBackupCompleted(file);
}

bool FailedBackup(int, const TextBackupSpec&) { return false; }

// With threaded backups the clone's start answers at once; while the
// backup is written a second start is busy and no poll is finished; the
// file is read once complete. A backup that failed refuses its polls and
// lets a new start run.
TEST_F(Services, ThreadedCloneBackupIsBusyWhileWrittenAndReadOnceComplete) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  CloningOn cloning;
  M4BlockSetInt(GetThreadCompno(), "BackupSettingsBlock", "LocalBackupPlan", 3);
  g_releaseBackup = false;
  SetTextBackupExporter(HeldBackup);
  Raw c;
  Open(c);
  const std::string challenge = CloneChallenge(c);
  ASSERT_EQ(challenge.size(), 20u);
  auto start = [&] { return StartCloneBackup(c, challenge, "clone-secret"); };
  // A poll's finished flag and chunk length (-1: no chunk).
  auto poll = [&](Raw& raw, const std::string& ch, const std::string& name, uint64_t position) {
    SendClonePoll(raw, ch, "clone-secret", name, position);
    Answer a = raw.Read();
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const bool finished = in.get_bool() != 0;
    unsigned char digest[256];
    in.get_to_pstring(digest, 255);
    handle_dummy_struct* h = nullptr;
    int32_t n = 0;
    in.get_handle(&h, &n);
    EXPECT_TRUE(a.got && in.complete());
    if (h) m4free(h);
    return std::make_pair(finished, h ? n : -1);
  };
  auto [name, status, message] = start();
  ASSERT_EQ(status, 0) << message;
  EXPECT_EQ(std::get<1>(start()), 2);
  EXPECT_EQ(poll(c, challenge, name, 0), std::make_pair(false, -1));
  g_releaseBackup = true;
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 20000));
  const std::string path = PendingCloneBackupPath();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const uint64_t size = uint64_t(st.st_size);
  std::vector<std::pair<bool, int32_t>> chunks;
  for (uint64_t at = 0; chunks.empty() || (!chunks.back().first && chunks.size() < 5);
       at += uint64_t(chunks.back().second))
    chunks.push_back(poll(c, challenge, name, at));
  const int32_t last = int32_t(size - 700000);
  EXPECT_EQ(chunks, (std::vector<std::pair<bool, int32_t>>{{false, 350000}, {false, 350000}, {true, last}}));
  // Kept for a clone restarted before its import; the next start replaces it.
  EXPECT_EQ(stat(path.c_str(), &st), 0);

  // A backup that fails: its poll is refused, and the next start runs.
  SetTextBackupExporter(FailedBackup);
  auto [failed, started, why] = start();
  ASSERT_EQ(started, 0) << why;
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 20000));
  {
    Raw other;
    Open(other);
    const std::string ch = CloneChallenge(other);
    SendClonePoll(other, ch, "clone-secret", failed, 0);
    EXPECT_TRUE(other.Closed());
  }
  EXPECT_EQ(std::get<1>(start()), 0);
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 20000));
  ForgetCloneBackup();
  M4BlockSetInt(GetThreadCompno(), "BackupSettingsBlock", "LocalBackupPlan", 0);
}

int g_rebuilds = 0;
bool CountRebuild() {
  g_rebuilds++;
  return true;
}

// A second install asked for while the first one rebuilds the objects.
const record* g_again = nullptr;
std::string g_againMessage;
bool InstallAgainDuringRebuild() {
  hstring message;
  (void)Do_InstallAttachedQslcust(*g_again, message);
  g_againMessage.assign(message.data() ? message.data() : "", size_t(message.length()));
  return true;
}

// Installing, comparing and packing customised sources from a zip
// attached to an order: administrators only, and a zip never writes
// outside its work folder.
TEST_F(Services, CustomisedSourcesInstallOnlyForAdministratorsAndOnlyInsideTheirFolder) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("Attach", 0755), 0);
  Orders(10);
  FileDesc2* attach = NameToVc(ggp, "Attach2Vc");
  ASSERT_NE(attach, nullptr);
  if (!GetThreadExec()) NewExecp();  // sources compile in the thread's script context
  SetUpCompiler();
  QslcustRebuild saved = SetQslcustRebuild(CountRebuild);
  g_rebuilds = 0;
  auto attachTo = [&](int32_t order, const char* name, const std::string& bytes) {
    AttachTo(order, name, bytes);
  };
  struct Reply {
    int16_t status = -1;
    bool result = false;
    std::string message, text;
  };
  Raw a;
  Logged(a);
  auto ask = [&](int16_t type, int32_t order) {
    a.Send(type, [&](m4area* b) {
      ROSendCStr(b, "ORVc");
      Rec r(orv);
      r.l("SerNr") = order;
      ROSendPost(b, orv, r.p());
      if (type == mpAttachQslcust) ROSendInt(b, 0);
    });
    Answer answer = a.Read();
    Reply r;
    r.status = answer.status;
    if (r.status != 0) return r;
    mem_reader in;
    in.set(answer.body.data(), int(answer.body.size()), 0);
    r.result = in.get_bool() != 0;
    hstring message;
    in.get_string(message);
    r.message = Str(message);
    if (type == mpDiffAttachedQslcust) {
      m4area* text = NewM4Area();
      in.get_area(text);
      hstring t;
      M4AreaToHStr(text, t);
      FreeM4Area(text);
      r.text = Str(t);
    }
    EXPECT_TRUE(in.complete()) << type;
    return r;
  };
  auto exists = [](const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
  };
  // 1: none, 2: two zips, 3: "../evil" and an absolute name, 4: no source
  // folder, 5: a source that does not compile, 6: a good one.
  const std::string good = "GLOBAL PROCEDURE QcGood() BEGIN\nEND;\n";
  attachTo(2, "a.zip", Zip({{"qslcust/x.qsl", good}}));
  attachTo(2, "b.ZIP", Zip({{"qslcust/x.qsl", good}}));
  attachTo(3, "evil.zip", Zip({{"qslcust/x.qsl", good}, {"../evil", "out"}, {"/tmp/qc-abs-evil", "out"}}));
  attachTo(4, "plain.zip", Zip({{"docs/readme.txt", "hello"}}));
  attachTo(5, "broken.zip", Zip({{"qslpatch/bad.qsl", "GLOBAL PROCEDURE QcBad( BEGIN\n"}}));
  const char* shelly = "qslcust/x;touch pwned;.qsl";  // run by a shell, diff's name would touch "pwned"
  attachTo(6, "src.zip", Zip({{"qslcust/good.qsl", good}, {"qslcust/more/new.qsl", "// new\n"}, {shelly, "// x\n"}}));

  // Without "AdminClient" nothing is unpacked, installed or compared.
  Rights(a, {{9, "AdminClient", 5}});
  for (int16_t type : {mpInstallAttachedQslcust, mpAttachQslcust, mpDiffAttachedQslcust})
    EXPECT_EQ(ask(type, 6).status, kStatusNotAllowed) << type;
  EXPECT_FALSE(exists("tmp/installqsl"));
  EXPECT_FALSE(exists("qslcust"));
  Rights(a, {{9, "AdminClient", 1}});

  struct Case {
    int32_t order;
    const char* message;
  } refused[] = {
      {1, "No .zip files attached, will do nothing."},
      {2, "More than one .zip file is attached, can not select, will do nothing."},
      {3, "Zip file evil.zip holds entries that leave its folder, links or damage, will do nothing."},
      {4, "No qslcust or qslpatch in zip file: plain.zip"},
      {5, "Failed to compile, will not install"},
  };
  for (const Case& c : refused) {
    Reply r = ask(mpInstallAttachedQslcust, c.order);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.result) << c.order;
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_FALSE(exists("tmp/evil"));
  EXPECT_FALSE(exists("evil"));
  EXPECT_FALSE(exists("/tmp/qc-abs-evil"));
  EXPECT_FALSE(exists("tmp/installqsl/tmp/qc-abs-evil"));
  EXPECT_FALSE(exists("qslcust"));
  EXPECT_FALSE(exists("qslpatch"));
  EXPECT_EQ(g_rebuilds, 0);
  // The comparison of an unsafe zip is refused the same way.
  Reply evilDiff = ask(mpDiffAttachedQslcust, 3);
  EXPECT_FALSE(evilDiff.result);
  EXPECT_EQ(evilDiff.text, "");
  EXPECT_FALSE(exists("tmp/evil"));

  // A good zip installs its sources and rebuilds the objects once.
  Reply installed = ask(mpInstallAttachedQslcust, 6);
  EXPECT_TRUE(installed.result) << installed.message;
  EXPECT_EQ(ReadAll("qslcust/good.qsl"), good);
  EXPECT_EQ(ReadAll("qslcust/more/new.qsl"), "// new\n");
  EXPECT_EQ(g_rebuilds, 1);

  // Compared with what is installed: a changed file as a unified diff,
  // a file not installed as "new file: ".
  attachTo(1, "next.zip", Zip({{"qslcust/good.qsl", good + "// changed\n"}, {"qslpatch/p.qsl", "// patch\n"},
                               {shelly, "// y\n"}}));
  Reply diff = ask(mpDiffAttachedQslcust, 1);
  EXPECT_TRUE(diff.result) << diff.message;
  const std::string eof = " ==================== EOF ==================== \n";
  EXPECT_NE(diff.text.find("--- qslcust/good.qsl"), std::string::npos) << diff.text;
  EXPECT_NE(diff.text.find("\n+// changed\n"), std::string::npos) << diff.text;
  EXPECT_NE(diff.text.find("new file: qslpatch/p.qsl\n// patch\n" + eof), std::string::npos) << diff.text;
  EXPECT_NE(diff.text.find("\n-// x\n+// y\n"), std::string::npos) << diff.text;
  EXPECT_EQ(diff.text.find(eof), diff.text.find("new file: ") + std::string("new file: qslpatch/p.qsl\n// patch\n").size())
      << diff.text;
  EXPECT_FALSE(exists("pwned"));
  // The installed sources packed into "qslfiles.zip" on order 7 compare
  // equal: every section is empty.
  Reply packed = ask(mpAttachQslcust, 7);
  EXPECT_TRUE(packed.result) << packed.message;
  Reply same = ask(mpDiffAttachedQslcust, 7);
  EXPECT_TRUE(same.result) << same.message;
  auto same1 = [&](const std::string& path) {
    return " **** no differences for: " + path + " **** diff output follows (usually empty) **** \n" + eof;
  };
  EXPECT_EQ(same.text, same1("qslcust/good.qsl") + same1("qslcust/more/new.qsl") + same1(shelly)) << same.text;

  // A zip bomb is refused with a message naming the zip, and leaves
  // nothing unpacked.
  attachments_ += 100;  // past the numbers the packed attachment took
  {
    // 65 MiB of one byte, deflated to a small zip.
    TempFolder made;
    const std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('qslcust/big.qsl', b'/' * (65 << 20))\nz.close()\n";
    std::ofstream(made.file("bomb.py")) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + made.file("bomb.py") + " " + made.file("b.zip")).c_str()), 0);
    std::ifstream in(made.file("b.zip"), std::ios::binary);
    attachTo(8, "bomb.zip", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  Reply bomb = ask(mpInstallAttachedQslcust, 8);
  EXPECT_FALSE(bomb.result);
  EXPECT_EQ(bomb.message, "Zip file bomb.zip is too large to unpack (more than 10000 entries or 64 MiB), will do nothing.");
  EXPECT_FALSE(exists("tmp/installqsl"));
  EXPECT_FALSE(exists("qslcust/big.qsl"));

  // A copy that fails half-way puts back what it replaced: "b.qsl" cannot
  // replace a folder of that name, so "a.qsl" keeps its installed text.
  std::ofstream("qslcust/a.qsl") << "// installed a\n";
  ASSERT_EQ(mkdir("qslcust/b.qsl", 0755), 0);
  std::ofstream("qslcust/b.qsl/keep") << "x";
  attachTo(9, "half.zip", Zip({{"qslcust/a.qsl", "GLOBAL PROCEDURE QcA() BEGIN\nEND;\n"},
                               {"qslcust/b.qsl", "GLOBAL PROCEDURE QcB() BEGIN\nEND;\n"},
                               {"qslcust/c.qsl", "GLOBAL PROCEDURE QcC() BEGIN\nEND;\n"}}));
  const int rebuildsBefore = g_rebuilds;
  Reply half = ask(mpInstallAttachedQslcust, 9);
  EXPECT_FALSE(half.result);
  EXPECT_EQ(half.message, "Could not install qslcust/b.qsl from zip file half.zip, the installed sources are left as they were");
  EXPECT_EQ(ReadAll("qslcust/a.qsl"), "// installed a\n");
  EXPECT_FALSE(exists("qslcust/c.qsl"));
  EXPECT_FALSE(exists("qslcust/a.qsl.installqsl"));
  EXPECT_FALSE(exists("qslcust/c.qsl.installqsl"));
  EXPECT_EQ(g_rebuilds, rebuildsBefore);

  // One install at a time: a second one while the first runs is busy.
  attachTo(10, "again.zip", Zip({{"qslcust/again.qsl", "GLOBAL PROCEDURE QcAgain() BEGIN\nEND;\n"}}));
  Rec tenth(orv);
  tenth.l("SerNr") = 10;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, tenth.p(), 1, kIxExact, nullptr, nullptr));
  record again(orv);
  again.copy(tenth.p());
  g_again = &again;
  SetQslcustRebuild(InstallAgainDuringRebuild);
  Reply first = ask(mpInstallAttachedQslcust, 10);
  EXPECT_TRUE(first.result) << first.message;
  EXPECT_EQ(g_againMessage, "busy");
  SetQslcustRebuild(saved);
}

}  // namespace services_test
