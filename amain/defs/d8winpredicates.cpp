#include "defs/d8winpredicates.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "base/m4productcode.h"
#include "winmgr/w4wait.h"

namespace {

// Product names of the family: the maker's edition prefixes, and the
// editions that carry a prefix but are sold outside the family.
constexpr const char* kFamilyPrefixes[] = {"Vantorel"};
constexpr const char* kOutsideFamily[] = {"Vantorel Starter"};
// The family's premium bookkeeping edition.
constexpr const char* kPremiumBooks = "Vantorel Books";
constexpr const char* kRestaurant = "Vantorel Restaurant";

constexpr const char* kUniRegister = "UniversityURLCacheVc";

std::atomic<bool> g_touchScreen{false};
std::atomic<OpenWindowFactsFn> g_facts{nullptr};

std::string ProductName() {
  if (!gbasep) return {};
  const hstring& name = gdefsp->productName;
  return std::string(name.data() ? name.data() : "", size_t(name.length()));
}

bool Is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }
bool IsNoCase(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

bool InListNoCase(const char* name, std::initializer_list<const char*> list) {
  for (const char* item : list)
    if (IsNoCase(name, item)) return true;
  return false;
}

bool EndsWithNoCase(const char* name, const char* tail) {
  if (!name) return false;
  size_t n = std::strlen(name), t = std::strlen(tail);
  return n >= t && strcasecmp(name + n - t, tail) == 0;
}

bool Bookkeeping(int type) { return type >= 20 && type <= 27; }

bool Facts(int wn, OpenWindowFacts* out) {
  if (wn < 1 || wn > 100) return false;
  OpenWindowFactsFn fn = g_facts.load();
  return fn && fn(wn, out);
}

// A register field's number as an integer (0 when the register has no
// such field or it holds no number).
int32_t FieldNumber(const record& r, const char* name) {
  const FieldDesc* fd = FieldNameDescC(r.get_fnr(), name);
  if (!fd) return 0;
  int base = BaseType(fd->type);
  if (base == M4Int) return r.get_integer(name);
  if (base == M4Long) return r.get_long(name);
  return 0;
}

void SetFieldNumber(record& r, const char* name, int32_t value) {
  const FieldDesc* fd = FieldNameDescC(r.get_fnr(), name);
  if (!fd) return;
  if (BaseType(fd->type) == M4Int) r.set_integer(name, int16_t(value));
  else if (BaseType(fd->type) == M4Long) r.set_long(name, value);
}

std::string FieldText(const record& r, const char* name) {
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// The e-learning register when it can be read: the local database open and
// the register known with its fields.
FileDesc2* UniRegister() {
  if (!gbasep || !gdefsp->localDBOpen) return nullptr;
  FileDesc2* reg = NameToVc(nullptr, kUniRegister);
  if (!reg || !FieldNameDescC(reg, "WindowName") || !FieldNameDescC(reg, "State")) return nullptr;
  return reg;
}

}  // namespace

bool IsVantorelProduct() {
  switch (ProgramType()) {
    case 4: case 64: case 65: case 66: case 68: case 71: case 73: return true;
    default: break;
  }
  if (ProgramType() >= 43 && ProgramType() <= 62) return true;
  std::string name = ProductName();
  for (const char* excluded : kOutsideFamily)
    if (name == excluded) return false;
  for (const char* prefix : kFamilyPrefixes)
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

bool IsVtlQuilo() { return ProductName() == kPremiumBooks; }

bool IsFamilyRestaurant() { return ProductName() == kRestaurant; }

bool HasRavensel() {
  int type = ProgramType();
  if (Bookkeeping(type)) return ProductHasLocalization("EST") || HasSkypeConnection();
  if (type >= 64 && type <= 66) return HasSkypeConnection();
  return true;
}

int GuiType() { return 1; }

bool WindowAllowsAttach(int kind, const char* className) {
  if (CurCompileType() == 4 && ProgramType() != 19) return Is(className, "MAILDCLASS");
  if (kind != kWinRecord) return kind == kWinRecordLike;
  for (const char* refused : {"RLINKDCLASS", "NOTEPADDCLASS", "KVMESSAGECLASS", "NPTSIVCASHDCLASS",
                              "NPTSIVCashCUDisplayDClass", "RestAccCUDisplayDClass", "RESTACCDCLASS",
                              "GIFTRECEIPTDCLASS"})
    if (Is(className, refused)) return false;
  if (Is(className, "IVDCLASS") && TouchScreenInterface()) return false;
  return true;
}

bool WindowDefHasComments(int kind, const char* className, uint16_t options) {
  if (kind != kWinRecord || IsVantorelProduct()) return false;
  if (IsNoCase(className, "ActDClass") || IsNoCase(className, "ProjActDClass")) return true;
  return (options & kWoComments) != 0;
}

bool WindowHasComments(int wn) {
  OpenWindowFacts f;
  if (!Facts(wn, &f) || !f.wcd) return false;
  return WindowDefHasComments(f.wcd->kind, f.wcd->className, f.wcd->options);
}

bool CurWindowShouldHaveActButton(int kind) {
  if (kind != kWinRecord) return false;
  int type = ProgramType();
  bool family = IsVantorelProduct();
  if (!family && !Bookkeeping(type)) return true;
  if (ProductHasLocalization("EST")) return true;  // a family or bookkeeping edition here
  std::string name = ProductName();
  if (name == "VantorelCRM") return true;
  return name.compare(0, 8, "Vantorel") == 0 && (HasModCRM() || HasVantorelCRM());
}

bool CurWindowShouldTarnoUni(int* picture) {
  if (picture) *picture = 0;
  int ct = int(GetThreadCompileType());
  if (ct != 0 && ct != 14) return false;
  FileDesc2* reg = UniRegister();
  if (!reg) return false;
  const char* cls = ThreadWinBuild().wcd.className;
  record r(reg);
  r.set_cstring("WindowName", cls);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopCKey(reg, "WindowName", r.get_dpr(), 1, true, &position, &positionRecid)) {
    if (strcasecmp(FieldText(r, "WindowName").c_str(), cls) != 0) break;
    int32_t state = FieldNumber(r, "State");
    if (state == 0 || state == 4) {
      if (picture) *picture = 1056;
      return true;
    }
  }
  return false;
}

void TouchUniCache(const char* className) {
  if (!className || !IsMainThread()) return;
  if (InListNoCase(className, {"WaitClass", "Wait2Class", "BGWClass", "ServerAddressTClass",
                               "AutoUpdateImportProgressWClass", "SetupVantorelServerAccountWClass", "Login4Class"}))
    return;
  FileDesc2* reg = UniRegister();
  if (!reg) return;
  record r(reg);
  r.set_cstring("WindowName", className);
  if (m4_ReadFirstCKey(reg, "WindowName", r.get_dpr(), 1, kIxExact) &&
      FieldText(r, "WindowName") == className)
    return;
  record fresh(reg);
  fresh.set_cstring("WindowName", className);
  SetFieldNumber(fresh, "State", 2);
  m4_DBHold();
  RecordInsert(reg, fresh.get_dpr());
  m4_DBFlush();
}

bool WindowIsPopoverWindow(const WcdType* wcd) {
  if (!wcd) return false;
  const char* cls = wcd->className;
  if (InListNoCase(cls, {"CompaniesSClass", "ImportFileSClass", "JobStatusClass", "ListUsersClass",
                         "AmendLineNPTSSClass", "AddOrderDiscountNPTSSClass", "GRAddressDetNPTSSClass",
                         "LoyalCardNPTSSClass", "LoyaltyPaymentNPTSSClass", "LoyaltyPointsBonusNPTSSClass",
                         "ReturnInvNoNPTSSClass", "ReturnReasonNPTSSClass", "ChangeDateNPTSSClass",
                         "SCDiscountCardNPTSSClass", "SerialNoScanNPTSSClass", "SplitItemNPTSSClass",
                         "MainSerialNrNPTSSClass", "HiddenLineNPTSSClass", "HeaderLineNPTSSClass",
                         "SubtotalLineNPTSSClass", "ConnectToPrepaymentNPTSSClass", "ChangeAddressNPTSSClass",
                         "ChangeAddressNPTSIVCashSClass", "ChangeDiscountMatrixNPTSIVCashSClass",
                         "ChangeTermsNPTSSClass"}))
    return false;
  if (Is(cls, "ComWClass") || wcd->kind == kWinSelection) return true;
  return EndsWithNoCase(cls, "SCLASS") && !EndsWithNoCase(cls, "NEWSYSMESSCLASS");
}

bool WindowIsPopoverWindow(int wn) {
  OpenWindowFacts f;
  if (!Facts(wn, &f) || f.mother <= 0) return false;
  OpenWindowFacts m;
  if (f.mother <= 100 && Facts(f.mother, &m)) {
    if (m.editField < 0 && m.pasteSpecialChild != wn) return false;
    if (IsNoCase(m.className.c_str(), "NPTSIVCashDClass")) return false;
  }
  return WindowIsPopoverWindow(f.wcd);
}

bool WindowHasPasteSpecialSelectionButtons(const WcdType* wcd) {
  if (!wcd) return false;
  // Class names from scripts arrive upper-cased: compared without case.
  if (InListNoCase(wcd->className, {"AccSClass", "APSClass", "ARSClass", "CUSClass", "INSClass", "IN2SClass",
                                    "IN3SClass", "ForSaleINSClass", "ForSaleIN2SClass", "ForSaleIN3SClass"}))
    return WindowIsPopoverWindow(wcd);
  return false;
}

int WindowPasteSpecialSelectionButtonsHeight(const WcdType* wcd) {
  return WindowHasPasteSpecialSelectionButtons(wcd) ? 25 : 0;
}

bool WindowHasLargeToolbar(const char* className) {
  return InListNoCase(className, {"MasterWClass", "WelcomeWClass", "TutorialWClass", "QuiloSetupWClass",
                                  "SetupVantorelServerAccountWClass", "WelcomeServerWClass",
                                  "RegisterCompanyWClass"});
}

bool WindowHasLargeToolbar(int wn) {
  OpenWindowFacts f;
  return Facts(wn, &f) && WindowHasLargeToolbar(f.className.c_str());
}

void SetTouchScreenInterface(bool on) { g_touchScreen = on; }
bool TouchScreenInterface() { return g_touchScreen; }

void SetOpenWindowFactsFn(OpenWindowFactsFn fn) { g_facts = fn; }
