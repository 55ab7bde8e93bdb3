// The client's halves of the document, system-list, list-action, export,
// maintenance and import requests: the bodies as the server reads them,
// through a transport that keeps what was sent and gives canned replies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "accounting/a4runs.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "records/m4companies.h"
#include "links/l4clientreqs.h"
#include "links/l4reports.h"
#include "output/r4media.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "testenv.h"

namespace clientreqs_test {

using namespace dictdecl;

std::vector<std::pair<int16_t, std::string>> g_sent;
std::map<int16_t, std::string> g_replies;

int16_t Recorder(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(const_cast<m4area*>(body), bytes);
  g_sent.emplace_back(type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())));
  *reply = nullptr;
  auto it = g_replies.find(type);
  if (it != g_replies.end() && !it->second.empty()) {
    m4area* out = NewM4Area();
    AddToM4Area(out, it->second.data(), int32_t(it->second.size()));
    *reply = M4AreaToHandle(out);
    FreeM4Area(out);
  }
  return kStatusOK;
}

std::string Bytes(const std::function<void(m4area*)>& fill) {
  m4area* a = NewM4Area();
  fill(a);
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  return std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
}

class ClientRequests : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "Lead1", M4Int}, {RecordField, "Lead2", M4Int},
             {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int}, {RecordField, "shortname", M4Str, 20},
             {EndRecord}});
    Declare({{RecordBegin, "PrintSelVc"}, {RecordField, "repname", M4Str, 40}, {RecordField, "printername", M4Str, 255},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "RcVcV2"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    rc = NameToVc(ggp, "RcVc");
    mail = NameToVc(ggp, "MailVc");
    g_sent.clear();
    g_replies.clear();
    ClearReportRuns();
    savedMode_ = ModeState().globalOverride;
    ModeState().globalOverride = 3;
    old_ = SetM4Transport(Recorder);
  }
  void TearDown() override {
    SetM4Transport(old_);
    ModeState().globalOverride = savedMode_;
    DbTest::TearDown();
  }
  record Criteria(const char* run) {
    record r(rc);
    hstring h;
    r.set_string("repname", h.copyc(run));
    return r;
  }
  FileDesc2* rc = nullptr;
  FileDesc2* mail = nullptr;
  int32_t savedMode_ = -1;
  M4Transport old_ = nullptr;
};

TEST_F(ClientRequests, DeletingThreeMailsSendsOneRequestPerMail) {
  RecListAction(0, mail, {5, 6, 7}, "why");
  ASSERT_EQ(g_sent.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(g_sent[size_t(i)].first, mpRecListAction);
    EXPECT_EQ(g_sent[size_t(i)].second, Bytes([&](m4area* b) {
      hstring h;
      ROSendInt(b, 0);
      ROSendStrm(b, h.copyc("MailVc"));
      ROSendStrm(b, h.copyc("why"));
      ROSendLong(b, 4);
      ROSendLong(b, 5 + i);
    })) << i;
  }
  EXPECT_FALSE(LongRequestWaiting());
}

TEST_F(ClientRequests, ExportMaintenanceAndImportCarryTheCriteria) {
  record export_ = Criteria("ExpRn");
  hstring file;
  ReqExport(export_, file.copyc("out.txt"));
  record maint = Criteria("CleanMn");
  DoMaint(maint);
  record import_ = Criteria("ImpIn");
  RemoteImport(import_, true, 12345);
  // "RandomORMn" runs here even in a client.
  record random = Criteria("RandomORMn");
  DoMaint(random);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].first, mpDoExport);
  EXPECT_EQ(g_sent[0].second, Bytes([&](m4area* b) {
    ROSendPost(b, rc, export_.get_dpr());
    ROSendStrm(b, file);
  }));
  EXPECT_EQ(g_sent[1].first, mpMaint);
  EXPECT_EQ(g_sent[1].second, Bytes([&](m4area* b) { ROSendPost(b, rc, maint.get_dpr()); }));
  EXPECT_EQ(g_sent[2].first, mpServerImport);
  EXPECT_EQ(g_sent[2].second, Bytes([&](m4area* b) {
    ROSendPost(b, rc, import_.get_dpr());
    ROSendBool(b, 1);
  }));
  ASSERT_EQ(MaintRuns().size(), 1u);
  EXPECT_EQ(MaintRuns()[0].name, "RandomORMn");
}

TEST_F(ClientRequests, SystemListsAndDocumentsReadTheirReplies) {
  // A window without a mother window: an empty view name and a blank date.
  g_replies[mpSysList] = Bytes([](m4area* b) {
    const unsigned char a[] = {3, 'o', 'n', 'e'}, none[] = {0};
    ROSendBool(b, 1);
    ROSendStrp(b, a);
    ROSendStrp(b, none);
    ROSendInt(b, 4);
    ROSendBool(b, 0);
  });
  ClearSysListRows(12);
  Send_DispTSerS(12);
  ASSERT_EQ(g_sent.size(), 1u);
  const m4date blank{};
  EXPECT_EQ(g_sent[0].second, Bytes([&](m4area* b) {
    ROSendInt(b, 0);
    ROSendStrm(b, hstring());
    ROSendDate(b, &blank);
  }));
  std::vector<ReceivedSysListRow> rows = SysListRowsOf(12);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "one");
  EXPECT_EQ(rows[0].flag, 4);
  // A reply that starts with a zero flag adds no row.
  g_replies[mpSysList] = Bytes([](m4area* b) { ROSendBool(b, 0); });
  Send_DispBlock(12, 3);
  EXPECT_EQ(SysListRowsOf(12).size(), 1u);
  ClearSysListRows(12);

  // The printed document: the record comes back, with the result.
  record order(orv);
  order.set_long("SerNr", 4);
  g_replies[mpPrintDocument] = Bytes([&](m4area* b) {
    record changed(orv);
    changed.set_long("SerNr", 44);
    ROSendPost(b, orv, changed.get_dpr());
    ROSendBool(b, 1);
  });
  EXPECT_TRUE(PrintDocument(orv, order.get_dpr(), false));
  EXPECT_EQ(order.get_long("SerNr"), 44);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[2].first, mpPrintDocument);
}

TEST_F(ClientRequests, OldCriteriaAreShiftedTwoFieldsOn) {
  FileDesc2* old = NameToVc(ggp, "RcVcV2");
  ASSERT_NE(old, nullptr);
  record sent(old);
  hstring h;
  sent.set_string("repname", h.copyc("OldRn"));
  sent.set_integer("Media", 17);
  const std::string body = Bytes([&](m4area* b) { ROSendPost(b, old, sent.get_dpr()); });
  const int32_t saved = gbasep->sw.reportVersion;
  gbasep->sw.reportVersion = -1;
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  record got(rc);
  ASSERT_TRUE(GetRcpOld(in, got));
  gbasep->sw.reportVersion = saved;
  got.get_string("repname", h);
  EXPECT_EQ(std::string(h.data(), size_t(h.length())), "OldRn");
  EXPECT_EQ(got.get_integer("Media"), 17);
  EXPECT_EQ(got.get_integer("Lead1"), 0);
}

// A report in a client goes to the server (13: the printer, then the
// criteria) unless this client may run it itself; its running entry stays
// until the output arrives.
TEST_F(ClientRequests, AReportRunsAtTheServerUnlessTheClientMayRunItItself) {
  // The printer of a report: for the printer media only.
  ModeState().globalOverride = savedMode_;
  FileDesc2* sel = NameToVc(ggp, "PrintSelVc");
  record printer(sel);
  printer.set_cstring("repname", "StockRn");
  printer.set_cstring("printername", "Hall printer");
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(sel, printer.get_dpr(), &id, &error, -1));
  for (const auto& [repname, media, expected] : std::vector<std::tuple<const char*, short, std::string>>{
           {"StockRn", 1, "Hall printer"}, {"StockRn", 16, "Hall printer"}, {"StockRn", kMediaExportFile, ""},
           {"StockR", 1, ""}, {"OtherRn", 1, ""}}) {
    SetMedia(media);
    unsigned char name[256] = {0};
    GetRnPrinterName(repname, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), expected) << repname << " " << media;
  }
  SetMedia(kMediaExportFile);
  ModeState().globalOverride = 3;

  ReportRunSettings& settings = ReportSettings();
  const ReportRunSettings saved = settings;
  const size_t entriesBefore = UiRunningReports().size();
  auto sentReport = [&](const char* printerName, record& criteria) {
    return Bytes([&](m4area* b) {
      hstring h;
      ROSendStrm(b, h.copyc(printerName));
      ROSendPost(b, rc, criteria.get_dpr());
    });
  };
  struct Case {
    const char* name;
    short media;
    bool reports, forms;
    const char* printer;  // null: runs here
  };
  const Case cases[] = {
      {"StockRn", kMediaExportFile, false, false, ""},
      {"StockRn", kMediaExportFile, true, false, nullptr},
      {"InvForm", kMediaExportFile, true, false, ""},  // a form needs the forms switch
      {"InvForm", kMediaExportFile, false, true, nullptr},
      {"SkypeImportStatusRn", kMediaExportFile, false, false, nullptr},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    ClearReportRuns();
    settings.clientRunsReports = c.reports;
    settings.clientRunsForms = c.forms;
    SetMedia(c.media);
    record criteria = Criteria(c.name);
    DoReport(criteria);
    if (c.printer) {
      ASSERT_EQ(g_sent.size(), 1u) << c.name;
      EXPECT_EQ(g_sent[0].first, mpDoReport);
      EXPECT_EQ(g_sent[0].second, sentReport(c.printer, criteria)) << c.name << " " << c.media;
      EXPECT_TRUE(ReportRuns().empty());
    } else {
      EXPECT_TRUE(g_sent.empty()) << c.name;
      ASSERT_EQ(ReportRuns().size(), 1u) << c.name;
      EXPECT_EQ(ReportRuns()[0].name, c.name);
      EXPECT_EQ(ReportRuns()[0].parallel, FormTest(c.name));
    }
  }
  SetMedia(kMediaExportFile);
  // Entries stay only for the two sent to the server.
  std::vector<UiRunningReport> entries = UiRunningReports();
  EXPECT_EQ(entries.size(), entriesBefore + 2);
  for (size_t i = entriesBefore; i < entries.size(); i++) RemoveUiRunningReport(entries[i].key);
  // No report name: nothing is sent.
  g_sent.clear();
  record blank = Criteria("");
  DoReport(blank);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_FALSE(LongRequestWaiting());
  settings = saved;
}

// A report the server refuses for the user's rights is said to be closed
// to him, as every refused command says it (the criteria window had
// closed and nothing followed).
TEST_F(ClientRequests, AReportTheServerRefusesSaysTheUserHasNoRightToIt) {
  SetM4Transport([](int16_t type, const m4area*, handle_dummy_struct** reply) -> int16_t {
    *reply = nullptr;
    return type == mpDoReport ? kStatusNotAllowed : kStatusOK;
  });
  ReportRunSettings& settings = ReportSettings();
  const ReportRunSettings saved = settings;
  settings.clientRunsReports = false;
  settings.clientRunsForms = false;
  SetMedia(kMediaExportFile);
  LogCapture log;
  record criteria = Criteria("StockRn");
  DoReport(criteria);
  EXPECT_EQ(log.count("You have no right to do this: StockRn"), 1) << log.text();
  settings = saved;
}

}  // namespace clientreqs_test
