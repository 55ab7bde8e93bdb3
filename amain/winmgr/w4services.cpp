#include "winmgr/w4services.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/osdesktop.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "links/l4clientreqs.h"
#include "lists/u4fielderr.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4lists.h"
#include "lists/u4rlselect.h"
#include "defs/d8usererr.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "records/m4recordsenv.h"
#include "users/u4access.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"
#include "winmgr/w4furniture.h"

namespace {

DispBlockFn g_dispBlock = nullptr;
DispTSerSFn g_dispTSerS = nullptr;

std::string SubsetText(const WindDesc* d) {
  return std::string(d->subset.data() ? d->subset.data() : "", size_t(std::min(255, d->subset.length())));
}

void PutP(unsigned char* out, const char* text) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
}

// The index of the first control of the window's definition named name;
// -1 none. Controls are named by their unbound name.
int ControlNamed(int wn, const hstring& name) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return -1;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (cd && ControlHasName(cd, name))
      return i;
  }
  return -1;
}

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The group kind of a register's export tag: 1 "kgrupp3", 2 "ResGr…",
// 3 "BalGr…", 0 other.
int GroupKind(FileDesc2* reg) {
  if (!reg) return 0;
  unsigned char tag[256] = {0};
  RegisterGetTag(grecordsp, reg, tag);
  const std::string t(reinterpret_cast<char*>(tag + 1), tag[0]);
  if (t == "kgrupp3") return 1;
  if (t.rfind("ResGr", 0) == 0) return 2;
  if (t.rfind("BalGr", 0) == 0) return 3;
  return 0;
}

bool ListExcluded(const char* cls) {
  for (const char* n : {"KestavoWClass", "ActType2SClass", "Obj2SClass", "IN2SClass", "Acc2SClass"})
    if (strcasecmp(cls, n) == 0) return true;
  return false;
}

}  // namespace

void SetSystemListFns(DispBlockFn block, DispTSerSFn numberSeries) {
  g_dispBlock = block;
  g_dispTSerS = numberSeries;
}

void LocalDispBlock(int wn, int kind) {
  if (g_dispBlock) g_dispBlock(wn, kind);
}

void WinDispTSerS(int16_t wn) {
  if (g_dispTSerS) g_dispTSerS(wn);
}

void SetChatNr(int16_t wn) {
  if (WindDesc* d = WindowDesc(wn)) Wst().listSubset = SubsetText(d);
}

void DispBlock(int wn, int kind) {
  WindDesc* d = WindowDesc(wn);
  if (kind == 6 && d) Wst().listSubset = SubsetText(d);
  if (kind == 2) SetChatNr(int16_t(wn));
  if (CompanyProgMode(GetThreadCompno(), 0) == 3)
    Send_DispBlock(int16_t(wn), int16_t(kind));
  else
    LocalDispBlock(wn, kind);
}

int GetWindCurRow(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return -1;
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  if (first <= 0 || d->fn < first) return -1;
  int row = -1;
  MatRowNr(wn, d->fn, &row);
  return row;
}

void GetWindowFileName(int wn, unsigned char* out) {
  out[0] = 0;
  const WcdType* wcd = WindowDesc(wn) ? WindowWcdp(wn, 1) : nullptr;
  if (wcd) PutP(out, wcd->registerName);
}

void GetM4WindowClass(int wn, unsigned char* out) {
  out[0] = 0;
  if (WindDesc* d = WindowDesc(wn)) PutP(out, d->wclass);
}

bool DontBrowseTest(int wn) {
  const WcdType* wcd = WindowDesc(wn) ? WindowWcdp(wn, 1) : nullptr;
  return !(wcd && (wcd->options & kWoBrowseButtons) == 0);
}

bool SystemHasExcel() {
  int8_t& cached = Wst().hasSpreadsheet;
  if (cached == 0) cached = OSSystemHasExcel() ? 1 : 2;
  return cached == 1;
}

void DrawM4EditString(int, int, int, const hstring&) {}

int StringM4Width(const hstring& text) { return 7 * std::min(255, text.length()); }

bool SingleListWindowName(const char* cls) {
  if (!cls) return false;
  if (strcasecmp(cls, "ForSaleIN2SClass") == 0) return false;
  for (const char* n : {"SetSClass", "StrSetSClass", "RemoteBackupsSClass", "RemoteInIClass", "JobStatusClass",
                        "PerSClass", "ImportFileSClass", "ImportDemoSClass", "TSerSClass", "ContactSClass",
                        "QuoteClassSClass", "ArchiveWClass", "WorkflowWClass", "LinkCentralWClass", "QSLFilesSClass",
                        "QSLStackTClass", "WebPersonalWClass", "ClientCountryTClass", "SatServersWClass"})
    if (strcasecmp(cls, n) == 0) return true;
  return MenuWindow(cls) && !ListExcluded(cls);
}

bool SingleListWindow(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (ListExcluded(d->wclass) || strcasecmp(d->wclass, "ForSaleIN2SClass") == 0) return false;
  return SingleListWindowName(d->wclass) || WindowType(wn) == 2;
}

void SetWebPageURL(int wn, const hstring& name, const hstring& url) {
  const int i = ControlNamed(wn, name);
  if (i >= 0) OSSetWebPageURL(wn, i, S(url));
}

bool SetWebPageData(int wn, const hstring& name, const hstring& html) {
  if (wn < 1 || wn > 100 || !WindowOpen(wn)) return false;
  const int i = ControlNamed(wn, name);
  if (i < 0) return false;
  OSSetWebPageData(wn, i, S(html));
  return true;
}

void CallJavascriptOnWebView(int wn, const hstring& name, const hstring& script) {
  if (wn < 1 || wn > 100 || !WindowOpen(wn)) return;
  const int i = ControlNamed(wn, name);
  if (i >= 0) OSCallJavascriptOnWebView(wn, i, S(script));
}

void SetChartHTMLData() {}

void OpenTranslateFieldWindow() {
  const int wn = Wst().hookWn;
  WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr;
  if (!d || !d->r4 || d->fn < 1) return;
  const Cdesc* cd = GetCdescp(d->r4, d->fn - 1);
  FileDesc2* rc = NameToVc(nullptr, "RcVc");
  if (!cd || !rc) return;
  record r(rc);
  r.set_cstring("f3", d->wclass);
  const char* label = cd->label ? cd->label : "";
  const std::string untranslated(reinterpret_cast<const char*>(cd->pText1 + 1), cd->pText1[0]);
  r.set_cstring("f1", label[0] ? label : untranslated.c_str());
  r.set_cstring("f2", untranslated.c_str());
  r.set_long("long1", d->fn);
  OpenNamedView("TranslateFieldClass", 0, r.get_dpr(), 0, int16_t(wn), 0);
}

void ClientOnNew(int wn, FileDesc2* reg, void* rec) {
  if (!reg) return;
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, 22, rec, nullptr, wn, 1, 0);
}

void ClientOnDuplicate(int wn, FileDesc2* reg, void* rec) {
  if (!reg) return;
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, 23, rec, nullptr, wn, 1, 0);
}

int CheckifDropAllowed(int target, int source) {
  const int a = GroupKind(WindowFile(target)), b = GroupKind(WindowFile(source));
  if (WindowType(source) == 1 && a != 0 && a == b && UserCan_Action("XXGRToXXGR", false)) return 0;
  Error0(1274);
  return -1;
}

int ClientDropRecord(int, int) { return 0; }

void DeleteMailFromMailL(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (!TestModAccess("modTC") && !WindowIsOwnMailbox(int16_t(wn))) return;
  FileDesc2* mail = NameToVc(nullptr, "MailVc");
  std::vector<int32_t> ids;
  RLGetSelectionIDs(wn, ids);
  RecListAction(0, mail, ids, SubsetText(d).c_str());
  RLClearSelection(wn);
  RLDesel(wn, 0);
  UpdateBrowses(mail);
}

void SendTarnoMail2(const hstring& userCode) {
  FileDesc2* mail = NameToVc(nullptr, "MailVc");
  if (!mail) return;
  record r(mail);
  m4_NewPost(mail, r.get_dpr());
  row line(mail);
  line.set_string("AddrCode", userCode);
  r.put_row(0, line);
  const int wn = OpenNamedView("MailDClass", 0, r.get_dpr(), 0, 0, 0);
  if (wn > 0) SetRs(wn, 1);
}
