#include "accounting/a4verifyreports.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "accounting/a4rawexports.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "sync/y4clone.h"
#include "users/u4rcdefaults.h"

namespace a4verifyreports {

std::atomic<VerifyReportRunner> g_verifyRunner{nullptr};

constexpr short kVerifyMedia = 15;
constexpr size_t kVerifyNameMax = 255;

void VerifyLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string VerifyText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The report names of the company's "UpdateDataVerificationBlock", in row
// order (rows with an empty name are passed over).
std::vector<std::string> VerifyReportNames() {
  std::vector<std::string> names;
  BlockDesc* desc = NameToBlock("UpdateDataVerificationBlock");
  if (!desc) return names;
  handle_dummy_struct* rows = nullptr;
  (void)HBlockNGet(&rows, desc);
  const int count = IsLoadedHandle(rows) ? BlockRowCnt(desc, rows) : 0;
  for (int i = 0; i < count; i++) {
    row r(desc);
    BlockRowGet(desc, rows, i, r.get_dpr());
    hstring name;
    r.get_string("RepName", name);
    if (name.length() > 0) names.push_back(VerifyText(name));
  }
  DisposeBlock(desc, &rows);
  return names;
}

// One result row added to the company's "DataVerResultBlock".
void AddVerifyResult(const std::string& repname, bool match) {
  BlockDesc* desc = NameToBlock("DataVerResultBlock");
  if (!desc) return;
  handle_dummy_struct* rows = nullptr;
  (void)HBlockNGet(&rows, desc);
  if (!IsLoadedHandle(rows)) rows = nullptr;
  row r(desc);
  r.set_cstring("RepName", repname.substr(0, kVerifyNameMax).c_str());
  r.set_integer("Status", match ? 1 : 0);
  BlockRowInsert(desc, &rows, rows ? BlockRowCnt(desc, rows) : 0, r.get_dpr());
  if (m4_BlockUpdate(desc, rows, rows ? HandleSize(rows) : 0, false) != 0)
    VerifyLog("DataVerification: the result of " + repname + " was not stored");
  DisposeBlock(desc, &rows);
}

}  // namespace a4verifyreports

using namespace a4verifyreports;

void SetVerifyReportRunner(VerifyReportRunner runner) { g_verifyRunner = runner; }

std::string RunReportCaptured(record& criteria) {
  const VerifyReportRunner runner = g_verifyRunner.load();
  // Without a "Media" field the report would take the export file.
  if (!runner || criteria.field_offset("Media") < 0) return std::string();
  criteria.set_integer("Media", kVerifyMedia);
  // The report runs in the fixed export format and writes its text into a
  // handle of its own; the thread's screen text, medium, formats, company
  // and the export file being written are the caller's.
  glExecType* exec = GetThreadExec();
  ExportState state;
  InitAndSaveExportState(exec, &state);
  handle_dummy_struct* captured = nullptr;
  ExpFile* savedFile = CurrentExpFile();
  SetThreadScrTxtHp(&captured);
  runner(criteria);
  SelectExpFile(savedFile);
  RestoreExportState(exec, &state);
  std::string out;
  if (IsLoadedHandle(captured)) {
    out.assign(reinterpret_cast<const char*>(captured), size_t(HandleSize(captured)));
    m4free(captured);
  }
  return out;
}

void ExportComparisons() {
  FileDesc2* rcReg = NameToVc(gdefsp, "RcVc");
  if (!rcReg || !g_verifyRunner.load()) return;
  for (const std::string& name : VerifyReportNames()) {
    if (GetThreadRepCancel()) break;
    record rc(rcReg);
    if (rc.field_offset("critname") >= 0) rc.set_cstring("critname", "");
    rc.set_cstring("repname", name.c_str());
    RcWDefaultVals(rc, "");
    const std::string output = RunReportCaptured(rc);
    std::vector<uint8_t> image(static_cast<const uint8_t*>(rc.get_dpr()),
                               static_cast<const uint8_t*>(rc.get_dpr()) + rcReg->recLength);
    std::vector<uint8_t> text;
    (void)ExportRecordToHandle(image, "RcVc", &text);
    ExpField("verifyreport");
    ExpLineEnd();
    ExpField(name);
    ExpFieldWhole(TBBase64Encode(text.data(), text.size()));
    ExpFieldWhole(TBBase64Encode(output.data(), output.size()));
    ExpLineEnd();
    ExpLineEnd();
  }
}

bool ImpVerifyReport(M4ImportText& in) {
  M4SkipToEOL(in);
  const uint64_t position = M4ILPosition(in);
  const std::string name = M4ILGet(in, kVerifyNameMax);
  std::string criteriaText, stored;
  const bool decoded = TBBase64Decode(M4ILGet(in, kImportFieldMax), criteriaText) &&
                       TBBase64Decode(M4ILGet(in, kImportFieldMax), stored);
  M4SkipToEOL(in);
  FileDesc2* rcReg = NameToVc(gdefsp, "RcVc");
  FileDesc2* named = nullptr;
  if (decoded && !criteriaText.empty())
    (void)ReadRecordFromCString(criteriaText.data(), int(criteriaText.size()), nullptr, nullptr, &named, nullptr,
                                nullptr, false);
  if (!decoded || !rcReg || named != rcReg) {
    VerifyLog("DataVerification: the section of " + name + " at position " + std::to_string(position) +
              " holds no report criteria; passed over");
    return false;
  }
  record rc(rcReg);
  (void)ReadRecordFromCString(criteriaText.data(), int(criteriaText.size()), nullptr, nullptr, nullptr, nullptr,
                              rc.get_dpr(), true);
  Do_ByteTurnPost(rcReg, rc.get_dpr(), kTurnToHost);
  if (!g_verifyRunner.load()) return false;
  const bool match = RunReportCaptured(rc) == stored;
  hstring repname;
  rc.get_string("repname", repname);
  AddVerifyResult(VerifyText(repname), match);
  VerifyLog("DataVerification: " + name + (match ? " matches" : " does not match"));
  return true;
}
