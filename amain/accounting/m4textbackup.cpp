#include "accounting/m4textbackup.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4record.h"

namespace {

std::atomic<TextBackupExporter> gExporter{nullptr};

// The program's own exports by name, into the file as the thread's export
// file; the title becomes the criteria's comment.
bool BuiltInExport(int file, const TextBackupSpec& spec) {
  const std::string name(spec.repname.data() ? spec.repname.data() : "", size_t(spec.repname.length()));
  if (name != "DatabaseTBEn" && name != "DatabaseTBNoDWHEn" && name != "CompanyTBEn") {
    LogCText(("Text backup " + name + " is not available in this build").c_str(), kVerbSilent, nullptr);
    return false;
  }
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  record criteria;
  if (rc) {
    record made(rc);
    if (FieldNameDescC(rc, "f3")) made.set_string("f3", spec.title);
    criteria = made;
  }
  const int saved = GetThreadExportFile();
  SetThreadExportFile(file);
  bool ok = false;
  if (name == "CompanyTBEn") {
    const std::string code(spec.companyCode.data() ? spec.companyCode.data() : "", size_t(spec.companyCode.length()));
    char* end = nullptr;
    const long company = std::strtol(code.c_str(), &end, 10);
    if (code.empty() || *end || company < 0 || company > kMaxCompanies || !IsLocalCompany(int(company))) {
      LogCText(("Company text backup: there is no local company " + code).c_str(), kVerbSilent, nullptr);
    } else {
      ok = DoCompanyTextBackup(criteria, int(company));
    }
  } else {
    ok = DoDoDatabaseTB(criteria, name == "DatabaseTBEn");
  }
  SetThreadExportFile(saved);
  return ok;
}

}  // namespace

void SetTextBackupExporter(TextBackupExporter exporter) { gExporter = exporter; }

bool ExpSpec(int file, const TextBackupSpec& spec) {
  TextBackupExporter exporter = gExporter.load();
  return exporter ? exporter(file, spec) : BuiltInExport(file, spec);
}
