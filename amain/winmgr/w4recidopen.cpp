#include "winmgr/w4recidopen.h"

#include <strings.h>

#include <cstring>

#include "platform/osdesktop.h"
#include "platform/oswindows.h"
#include "defs/d8winpredicates.h"
#include "winmgr/w4title.h"
#include "users/u4rcdefaults.h"
#include "records/m4remote.h"
#include "commands/w4namedview.h"
#include "client/m4switch.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "impex/i4attach.h"
#include "defs/d8usererr.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

#include "base/hstring.h"
#include "base/m4thread.h"
#include "winmgr/w4winmgrhooks.h"
#include "commands/w4shell.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "output/r4runreport.h"

namespace {

// The criteria window of the report-generator report of that code.
void OpenRepGenByCode(const std::string& code) {
  hstring h;
  h.copy_data(code.data(), int(code.size()));
  gWinmgrHooks.openReport(h);
}

}  // namespace

namespace {

}  // namespace

int OpenRecidStrWindow(int, const hstring& id, int) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  int wn = 0;
  if (UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image) {
    const KeyDesc* key = MainKeyKdp(reg);
    const int saved = GetThreadCompno();
    if (company > 0) SetThreadCompno(company);
    if (key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr)) {
      char recordClass[80];
      GetVcDClass(reg->cname, recordClass);
      if (recordClass[0]) wn = OpenNamedView(recordClass, 1, image, 0, 0, 0);
    }
    SetThreadCompno(saved);
  }
  if (reg && image) DisposePost(reg, &image);
  return wn;
}

namespace {

std::vector<std::string> g_openerCalls;  // main thread only

std::string Std(const hstring& v) { return std::string(v.data() ? v.data() : "", size_t(v.length() > 0 ? v.length() : 0)); }

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::string Field(const record& r, const char* name) {
  if (r.field_offset(name) < 0) return std::string();
  hstring v;
  r.get_string(name, v);
  return std::string(v.data() ? v.data() : "", size_t(v.length() > 0 ? v.length() : 0));
}

// Reads the record of the id's register by the main key of the unpacked
// image into out; false when not found.
bool ReadByMainKey(FileDesc2* reg, void* image, int company, record& out) {
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key) return false;
  const int saved = GetThreadCompno();
  if (company > 0) SetThreadCompno(company);
  const bool found = m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr);
  SetThreadCompno(saved);
  if (found) {
    out = record(reg);
    out.copy(image);
  }
  return found;
}

// The import of the name runs only for a user whose access allows that
// import: a navigation link in someone else's record is no way around it.
bool ImportAllowed(const std::string& name) {
  const auto access = CurSlotAccess();
  if (!access) return true;
  return ARFuncAccess(access.get(), 7, name, access->defaultLevel) != 5;
}

// A navigation link: a register, report, import, conference or other
// window that was dropped on an archive.
void OpenNavLink(int wn, record& link, const std::string& givenClass, const std::string& givenDescription) {
  std::string cls = givenClass, description = givenDescription, comment;
  if (cls.empty()) {
    cls = Field(link, "WindowName");
    comment = Field(link, "Comment");
    description = Field(link, "Description");
    if (strcasecmp(cls.c_str(), "RepGenRClass") == 0) {
      g_openerCalls.push_back("repgen " + description);
      OpenRepGenByCode(description);
      return;
    }
    if (EndsWith(cls, "In")) {
      if (cls == description || cls == "0") {
        if (!ImportAllowed(description)) {
          LogCText(("The import " + description + " from a link was not started: no access").c_str(), kVerbSilent,
                   nullptr);
          return;
        }
        g_openerCalls.push_back("import " + description);
      } else {
        g_openerCalls.push_back("rcw " + cls + " " + description + " 2 0 0");
      }
      return;
    }
  }
  const WcdType* wcd = WNameWcdp(cls.c_str(), wn > 0 ? WindowCompileType(wn) : CurCompileType());
  if (!wcd) {
    if (strcasecmp(cls.c_str(), "RepGenRClass") == 0) {
      g_openerCalls.push_back("repgen " + description);
      OpenRepGenByCode(description);
    } else {
      ErrorC1(1374, cls.c_str());
    }
    return;
  }
  const int kind = wcd->kind;
  const bool special = strcasecmp(cls.c_str(), "BankRecWClass") == 0 || strcasecmp(cls.c_str(), "NLBudgetWClass") == 0;
  const bool planned = strcasecmp(cls.c_str(), "PlannedPaymentsWClass") == 0;
  if ((kind == 6 || kind == 7 || kind == 10 || kind == 12) && !special && !planned) {
    if (description.empty()) description = "";  // the class's report name: no report windows here yet
    int media = 2, jobdf = 0, custf = 0;
    if (kind == 10) media = 6;
    if (kind == 6) {
      custf = 1;
      if (EndsWith(description, "Form")) {
        media = 1;
        jobdf = 0;
      } else {
        media = 6;
        jobdf = 1;
      }
    }
    g_openerCalls.push_back("rcw " + cls + " " + description + " " + std::to_string(media) + " " +
                            std::to_string(jobdf) + " " + std::to_string(custf) + " " + comment);
    return;
  }
  if (kind == 0 || special) {
    if (strcasecmp(cls.c_str(), "ConferenceWClass") == 0) {
      (void)OpenNamedViewSubset(0, "ConferenceWClass", nullptr, 0, 0, description.c_str(), "", false, false, true);
      return;
    }
    (void)OpenNamedView(cls.c_str(), 0, nullptr, 0, 0, 0);
    return;
  }
  (void)OpenNamedViewSubset(0, cls.c_str(), nullptr, 2, 0, description.c_str(), "", false, false, true);
}

}  // namespace

int OpenWebLink(const record& link) {
  const int16_t type = link.field_offset("OpenType") >= 0 ? link.get_integer("OpenType") : -1;
  std::string url = Field(link, "URL");
  if (type == 0) {
    if (url.size() > 255) url.resize(255);
    // Inside the program too only web addresses open.
    if (!OpenURLAllowed(url)) {
      LogCText("A web link was not opened: only http, https and mailto links open", kVerbSilent, nullptr);
      return 0;
    }
    return OpenNamedViewSubset(0, "WebPageClass", nullptr, 1, 0, url.c_str(), "", false, false, true);
  }
  if (type == 1) (void)OpenURL(url.c_str(), 0, nullptr);
  return 0;
}

int OpenRecidStrWindow2(int wn, const hstring& id, int, bool, const char* reportName, const char* windowClass) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  int result = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg || !image) {
    if (reg && image) DisposePost(reg, &image);
    return 0;
  }
  const std::string name = reg->cname;
  record found;
  if (name == "NavLinkVc") {
    const std::string cls = windowClass ? windowClass : "";
    if (!cls.empty() || ReadByMainKey(reg, image, company, found))
      OpenNavLink(wn, found, cls, reportName ? reportName : "");
  } else if (name == "Attach2Vc") {
    if (ReadByMainKey(reg, image, company, found)) {
      const bool report = found.field_offset("RepMark") >= 0 && found.get_integer("RepMark") == 1;
      if (!report) {
        // Copied out and handed to the desktop once, whichever way it was
        // asked for: there is no save dialog for a copy kept elsewhere, and a
        // client's download opens when it has arrived, not before.
        (void)Download2File(found, true);
      } else if (found.field_offset("Uploading") < 0 || found.get_integer("Uploading") == 0) {
        hstring file;
        CreateTempFile("rep", "", file, nullptr);
        const std::string path = Std(file);
        hstring stored;
        GetAttachName(found, stored);
        if (!path.empty() && LocalGetTransFile(path, Std(stored))) (void)ShowDownloadedReport(path);
      }
    }
  } else if (name == "ArchiveVc") {
    result = OpenSubArchiveWindow(id, short(wn), "", false);
  } else if (name == "WebNavLinkVc") {
    if (ReadByMainKey(reg, image, company, found)) result = OpenWebLink(found);
  } else {
    result = OpenRecidStrWindow(wn, id, 0);
  }
  DisposePost(reg, &image);
  return result;
}

const std::vector<std::string>& RecidOpenerCalls() { return g_openerCalls; }
void ClearRecidOpenerCalls() { g_openerCalls.clear(); }


int OpenOldRecord2(int, FileDesc2* reg, void* image, int company) {
  if (!reg || !image) return 0;
  const int current = GetThreadCompno();
  const bool switched = company > 0 && company != current && IsRemoteRegister(reg);
  if (switched && !SetCompanyAndCheckKey(int16_t(company))) return 0;
  char recordClass[80];
  GetVcDClass(reg->cname, recordClass);
  const int wn = recordClass[0] ? OpenAndSetAccess(reg->cname, recordClass, image, 0, 0, 0) : 0;
  if (switched) (void)SetCompany(int16_t(current));
  if (wn > 0) SetWindowTitle(short(wn));
  return wn;
}

void OpenHistory(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const WcdType* wcd = WindowWcdp(wn, 1);
  const bool allowed = (wcd && WindowAllowsAttach(wcd->kind, d->wclass)) || std::strcmp(d->wclass, "NPTSIVCashDClass") == 0;
  FileDesc2* reg = WindowFile(wn);
  if (!allowed || !reg || !d->ra) {
    M4Beep();
    return;
  }
  record rc("RcVc");
  if (!rc.get_fnr()) return;
  RcWDefaultVals(rc, "");
  hstring id;
  if (!BuildRecordIdStrH(reg, WindowCompany(wn), d->ra, id)) return;
  if (rc.field_offset("f1") >= 0) rc.set_string("f1", id);
  if (rc.field_offset("Media") >= 0) rc.set_integer("Media", 6);
  if (rc.field_offset("critname") >= 0) rc.set_cstring("critname", "");
  if (rc.field_offset("repname") >= 0) rc.set_cstring("repname", "RHistRn");
  DoRep3(rc);
}
