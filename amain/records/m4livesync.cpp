#include "records/m4livesync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "files/f4marker.h"
#include "records/m4compare.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "records/m4regdefs.h"
#include "records/m4rechooks.h"
#include "base/m4workstate.h"
#include "vm/m4routines.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Set-up state: whether the "once" part ran (any thread may set up).
std::atomic<bool> g_setUpDone{false};

// The receiving side (main thread only; see the header's batch states).
bool g_receiving = false;
bool g_batchOpen = false;
int g_batchCount = 0;
std::atomic<int64_t> g_receivedTotal{0};

// The origin text of the push whose hooks run on this thread.
thread_local const char* t_origin = "";

struct OriginScope {
  const char* saved;
  explicit OriginScope(const char* origin) : saved(t_origin) { t_origin = origin ? origin : ""; }
  ~OriginScope() { t_origin = saved; }
};

// The thread's company for the work of one step, restored on every way
// out.
struct CompanyScope {
  int saved;
  explicit CompanyScope(int company) : saved(GetThreadCompno()) { SetServCompany(company); }
  ~CompanyScope() { SetServCompany(saved); }
};

// One hold of the database, released on every way out.
struct HoldScope {
  HoldScope() { m4_DBHold(); }
  ~HoldScope() { (void)m4_DBFlush(); }
};

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// "On a server": the thread serves a request of a remote client (request
// 75, or a remote call that pushes to its client).
bool OnServer() { return ServingClient(); }

// ---- Set-up lists ----

const char* const kOnceUserRegisters[] = {"WindowDefinitionVc", "RegisterDefinitionVc", "VelmoraVc", "RepGenVc"};
const char* const kOnceMailRegisters[] = {"MailVc", "ConfVc", "MailReadVc", "ConfAccVc"};
const char* const kMixedRegisters[] = {"AccessVc", "UserVc", "EmailValidationVc"};
const char* const kOrderRegisters[] = {"CUINVc", "DelAddrVc", "DMVc", "ShipDealVc", "OrderClassVc", "ORVc"};
const char* const kOrderBlocks[] = {"ORSerBlock", "OrdSettBlock", "PlanDeliveryBlock"};
const char* const kLiveRegisters[] = {
    "SerBalVc", "CCatVc",   "CUVc",      "INVc",     "ITVc",         "DIVc",         "PDVc",         "ObjVc",
    "BarcodeVc", "BaseERVc", "PLDefVc",  "PFormVc",  "RebVc",        "StaffVc",      "CDVc",         "CPMVc",
    "PLVc",     "PLQVc",    "ERVc",      "CurncyCodeVc", "DocVc",    "StyleVc",      "LocalMachineVc",
    "MultiBuyRebVc", "LocationVc", "AccVc", "UnitVc", "CashierBalVc"};
const char* const kLiveBlocks[] = {"CYBlock",        "RoundBlock",      "BaseCurBlock",   "SysFormatBlock",
                                   "AccBlock",       "AutoActionBlock", "VarietyBlock",   "DefCashBlock",
                                   "CashierDefBlock", "SyncOptionBlock", "FormBlock",     "VATCodeBlock",
                                   "PMBlock",        "CurncyRoundOffBlock", "VARMaskBlock"};
const char* const kFullRegisters[] = {
    "VARVc",           "VARSubsetsVc",     "VARMasksVc",      "VARGVc",          "POSButtonGroupsVc",
    "POSButtonsVc",    "CashPrSetVc",      "DrawerVc",        "CCMerchantIDVc",  "CCAccountIDVc",
    "POSEventVc",      "LoyaltyPointsVc",  "LoyPointsRedeemVc", "LocLoyPointsRedeemVc", "LCMemberLevelVc",
    "CredCardTypeVc",  "LoyaltyCardVc",    "LocLoyaltyPointsVc", "PointsHistVc", "CouponVc",
    "POSBalanceVc",    "CashVc",           "RestOpenHoursVc", "TableViewVc",     "RestAccClassVc",
    "RestSetupVc",     "RestPanelVc",      "RestDepVc",       "BranchBlockINVc", "MealCourseVc",
    "NeighbourHoodVc", "RestBookTypeVc",   "ServiceChargeVc", "BarMenuVc",       "BarMenuTypeVc",
    "GCVc",            "GCSVc",            "GCRVc",           "GiftReceiptVc",   "SerialPortDeviceVc",
    "FormDefVc",       "ModifiersVc",      "SplitINVc",       "IVCashVc",        "RestAccVc",
    "KitchenOrderVc",  "TaxTemplateVc",    "MachineCashVc",   "DefCCTransVc",    "POSButtonPictureVc",
    "CCTRVc",          "CCTSVc",           "GCTypeVc",        "ItemMapVc"};
const char* const kFullBlocks[] = {
    "MainStockBlock",   "POSCurrenciesBlock", "CashPrintBlock",    "DefCCTransBlock",  "BarMenuSetBlock",
    "VtlRegDataBlock",  "CashCouponBlock",    "POSCommandsBlock",  "LoyaltyPointsBlock", "LCMLevelSetBlock",
    "LoyPointRedeemBlock", "RestPMBlock",     "VolumBarcodeBlock", "BaggerBlock",      "SupervisorBlock",
    "LocalMachineGrBlock", "RestBlock",       "AddOnBlock",        "AutoSlipBlock",    "LegalInvNrBlock"};

template <size_t N>
void AddRegisters(const char* const (&names)[N], int value) {
  for (const char* name : names) gRecordsHooks.addRegisterToAutoSync(name, value);
}
template <size_t N>
void AddBlocks(const char* const (&names)[N], int value) {
  for (const char* name : names) gRecordsHooks.addBlockToAutoSync(name, value);
}

bool CompanyInUse(int company) { return company >= 1 && company <= 200 && CompanyEntryOf(company) != nullptr; }

// Step 1: the warehouse poll list of every company in use. True when a
// register was added.
bool AddWarehouseRegisters() {
  if (gbasep && gbasep->cmd.disableDwh) return false;
  FileDesc2* poll = NameToVc(gdefsp, "PollRegWithSyncVc");
  if (!poll) return false;
  bool added = false;
  for (int company = 1; company <= 200 && company <= NumberOfCompanies(); company++) {
    if (!CompanyInUse(company)) continue;
    CompanyScope scope(company);
    record r(poll);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(poll, r.get_dpr(), 0, true, &position, &positionRecid)) {
      if (r.get_integer("Closedf") != 0) continue;
      if (gRecordsHooks.addWhsRegisterToAutoSync(r)) added = true;
    }
  }
  return added;
}

// Step 3: the user-defined registers, for the company.
bool AddUserRegisters(int company) {
  FileDesc2* defs = NameToVc(gdefsp, "RegisterDefinitionVc");
  if (!defs) return false;
  bool added = false;
  record r(defs);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(defs, r.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring name;
    RegDefVcName(defs, r.get_dpr(), name);
    if (name.length() > 0) {
      gRecordsHooks.addRegisterToAutoSync(std::string(name.data(), size_t(name.length())), company);
      added = true;
    }
  }
  return added;
}

// Steps 3 to 8 for one company; the thread works in it. True when
// something was added (the routine "OnSetupSync" and the task follow).
bool SetUpCompany(int company, bool withUserRegisters, const LiveSyncSwitches& s, bool something) {
  CompanyScope scope(company);
  if (withUserRegisters && AddUserRegisters(company)) something = true;
  const bool mixed = s.backgroundMailSync || s.backgroundOrderSync;
  bool expected = false;
  if (g_setUpDone.compare_exchange_strong(expected, true)) {
    if (ProgramType() == 19) gRecordsHooks.addRegisterToAutoSync("Attach2Vc", 0);
    if (withUserRegisters) AddRegisters(kOnceUserRegisters, 0);
    if (s.backgroundMailSync) {
      AddRegisters(kOnceMailRegisters, 0);
      gRecordsHooks.addBlockToAutoSync("ModuleBlock", 0);
    }
    if (mixed || s.fullLiveSync) {
      gRecordsHooks.addRegisterToAutoSync("GlobalUserVc", 0);
      something = true;
    }
  }
  if (mixed || s.fullLiveSync) {
    AddRegisters(kMixedRegisters, company);
    if (TestEnablerFile("EnActSync")) gRecordsHooks.addRegisterToAutoSync("ActVc", company);
    gRecordsHooks.addBlockToAutoSync("PeriodBlock", company);
  }
  if (s.backgroundOrderSync) {
    AddRegisters(kOrderRegisters, company);
    AddBlocks(kOrderBlocks, company);
  }
  if (!s.fullLiveSync && !s.backgroundOrderSync) return something;
  AddRegisters(kLiveRegisters, company);
  AddBlocks(kLiveBlocks, company);
  gRecordsHooks.addBlockToAutoSync("ModuleBlock", 0);
  if (s.fullLiveSync) {
    AddRegisters(kFullRegisters, company);
    AddBlocks(kFullBlocks, company);
  }
  return true;
}

// Step 9: the scripts' own set-up and the sync task.
void RunOnSetupSync(int company) {
  if (QslRoutineDefined("OnSetupSync")) {
    bool result = false;
    (void)QslCallByName("OnSetupSync", {QslArg::Number(company)}, &result);
  }
  gRecordsHooks.createAutosyncTaskIfNeeded();
}

bool ShouldBeSynced(FileDesc2* reg, int hook, void* image, const char* origin) {
  CheckThatFideIsOpen(reg);
  if (!RegisterHasHook(reg, hook)) return true;
  OriginScope scope(origin);
  return CallQslFAFunc(reg, hook, image, nullptr, 0, 0, 0) != 0;
}

// Steps 3 to 8 of storing a received record, in the record's company.
void StoreReceived(FileDesc2* reg, record& received, const char* origin, int16_t company) {
  SyncStoreScope storing;
  OriginScope scope(origin);
  record stored(reg);
  stored.copy(received);
  int32_t recid = -1;
  const bool existed = m4_ReadFirstLPMain(reg, stored.get_dpr(), 0, kIxExact, &recid, nullptr);
  if (existed && Comp2Posts(reg, received.get_dpr(), stored.get_dpr(), -2, false)) return;
  const int16_t action = existed ? 2 : 1;
  CheckThatFideIsOpen(reg);
  if (FnOnWCheck(reg, received.get_dpr(), received.get_dpr(), action, 1) != 0) {
    Log(std::string("Sync record of ") + reg->cname + " refused by the register check");
    return;
  }
  // The check may have read records into its images: the stored record is
  // read again.
  if (existed) {
    stored.copy(received);
    if (!m4_ReadFirstLPMain(reg, stored.get_dpr(), 0, kIxExact, &recid, nullptr)) return;
  }
  if (!RegisterHasHook(reg, kHookRecordSync)) return;
  if (CallQslFAFunc(reg, kHookRecordSync, received.get_dpr(), nullptr, 0, 0, 0) == 0) return;
  if (existed) {
    CallQslFAFunc(reg, kHookRecordUpdate, received.get_dpr(), stored.get_dpr(), 0, 0, 0);
    CallFAFunc(reg, kFAUpdate, received.get_dpr(), stored.get_dpr(), nullptr, nullptr, nullptr);
    if (!m4_UpdatePost2(reg, received.get_dpr(), stored.get_dpr(), &recid, company))
      Log(std::string("Sync record of ") + reg->cname + ": the update was refused");
    CallQslFAFunc(reg, kHookRecordUpdateAfter, received.get_dpr(), stored.get_dpr(), 0, 0, 0);
  } else {
    stored.copy(received);
    CheckThatFideIsOpen(reg);
    FnOnSave(reg, stored.get_dpr());
    if (!m4_InsertPost2(reg, stored.get_dpr(), &recid, false, company))
      Log(std::string("Sync record of ") + reg->cname + ": the insert was refused");
    CheckThatFideIsOpen(reg);
    FnOnSave2(reg, stored.get_dpr(), recid);
  }
  if (RegisterHasHook(reg, kHookRecordSyncAfter))
    CallQslFAFunc(reg, kHookRecordSyncAfter, received.get_dpr(), stored.get_dpr(), existed ? 1 : 0, 0, 0);
}

// Whether the thread writes to a database of this program: the engine's
// mode is switched only then (a client company's records go to its server).
bool LocalDatabase() {
  return D4Thread().dv && CurDBisOpen() && CompanyProgMode(GetThreadCompno(), 0) != 3;
}

void EndBatch() {
  g_batchOpen = false;
  g_batchCount = 0;
  (void)m4_DBFlush();
  if (LocalDatabase()) D4SetRecovery(1);
}

}  // namespace

// ---- Set-up ----

bool LiveSyncSetUpDone() { return g_setUpDone.load(); }
void ForgetLiveSyncSetUp() { g_setUpDone.store(false); }

void ReadLiveSyncSwitches() {
  LiveSyncSwitches s = gRecordsHooks.liveSyncSwitches();
  s.backgroundMailSync = s.backgroundOrderSync = s.fullLiveSync = false;
  // Settings whose block the scripts do not declare are off; a field they
  // do not declare reads as 0 (logged once).
  if (NameToBlock("LocalMachineBlock")) {
    block machine("LocalMachineBlock", true);
    s.backgroundMailSync = machine.get_int("BackgroundMailSync") != 0;
    s.backgroundOrderSync = machine.get_int("BackgroundOrderSync") != 0;
  }
  if (NameToBlock("LocalLoginOptBlock")) {
    block login("LocalLoginOptBlock", true);
    if (login.get_int("DefaultProgramMode") == 4) {
      s.fullLiveSync = true;
      s.backgroundMailSync = s.backgroundOrderSync = false;
    }
  }
  gRecordsHooks.setLiveSyncSwitches(s);
}

void SetUpLiveSync(int16_t company, bool withUserRegisters) {
  HoldScope hold;
  const LiveSyncSwitches s = gRecordsHooks.liveSyncSwitches();
  bool something = AddWarehouseRegisters();
  const bool server = gbasep && gbasep->cmd.server;
  if (!server) {
    if (company >= 0) {
      something = SetUpCompany(company, withUserRegisters, s, something);
    } else {
      for (int c = 1; c <= 200 && c <= NumberOfCompanies(); c++)
        if (CompanyInUse(c)) something = SetUpCompany(c, withUserRegisters, s, something);
    }
  }
  if (something) RunOnSetupSync(company);
  gRecordsHooks.updateSyncLeftToDo();
}

// ---- The push ----

bool PostShouldBeSynced(FileDesc2* reg, void* image, const char* origin) {
  return ShouldBeSynced(reg, kHookRecordShouldBeSynchronised, image, origin);
}

bool PostShouldBeSyncedInitially(FileDesc2* reg, void* image, const char* origin) {
  return ShouldBeSynced(reg, kHookRecordShouldBeSynchronisedInitially, image, origin);
}

const char* SyncHookOrigin() { return t_origin; }

bool SendSyncPost(FileDesc2* reg, void* image, int16_t peerCompany, const char* origin) {
  m4area* body = NewM4Area();
  ROSendInt(body, peerCompany);
  ROSendCStr(body, reg->cname);
  ROSendPost(body, reg, image);
  unsigned char text[256];
  const size_t n = origin ? std::min<size_t>(std::strlen(origin), 255) : 0;
  text[0] = uint8_t(n);
  if (n) std::memcpy(text + 1, origin, n);
  ROSendStrp(body, text);
  bool sent;
  if (OnServer()) {
    hstring bytes;
    M4AreaToHStr(body, bytes);
    sent = gRecordsHooks.sendServerMessageToSlot(GetThreadSlotno(), smSyncPost, bytes);
    FreeM4Area(body);
  } else {
    handle_dummy_struct* reply = nullptr;
    const int16_t status = SendM4MessageStatus(mpSyncPost, body, &reply);
    FreeM4Area(body);
    if (reply) m4free(reply);
    sent = status == kStatusOK;
  }
  if (!sent) Log(std::string("Sync record of ") + reg->cname + " could not be sent");
  return sent;
}

uint64_t m4_SyncRegister(FileDesc2* reg, int16_t company, int16_t peerCompany, uint64_t after,
                         const char* origin) {
  if (!reg) return after;
  CompanyScope scope(company);
  const bool server = OnServer();
  const hstring empty;
  if (server) (void)gRecordsHooks.sendServerMessageToSlot(GetThreadSlotno(), smSyncBegin, empty);
  record r(reg);
  int32_t recid = -1, position = 0;
  uint64_t seq = 0, last = after;
  bool more = m4_ReadFirstSequence(reg, r.get_dpr(), 0, kIxNearest, &recid, &position, &seq, after + 1, false,
                                   nullptr);
  while (more) {
    last = seq;
    if (PostShouldBeSynced(reg, r.get_dpr(), origin)) (void)SendSyncPost(reg, r.get_dpr(), peerCompany, origin);
    more = m4_ReadPostLogicalNr(reg, "SyncIndex", ++position, r.get_dpr(), &recid, &seq, false, nullptr);
  }
  if (server) (void)gRecordsHooks.sendServerMessageToSlot(GetThreadSlotno(), smSyncEnd, empty);
  return last;
}

void m4_SyncBlock(BlockDesc* block, int16_t, int16_t, const char*) {
  Log(std::string("Block sync of ") + (block ? block->cname : "(none)") + " is not available: nothing sent");
}

// ---- Receiving ----

void ReceiveSyncBegin() {
  if (OnServer()) {
    g_receiving = true;
    return;
  }
  // A batch left open by a lost 10 ends here, committed.
  if (g_batchOpen) {
    Log("Sync batch begun again before its end: the open batch is committed");
    EndBatch();
  }
  g_receiving = true;
  g_batchCount = 0;
  if (LocalDatabase()) D4SetRecovery(0);
  m4_DBHold();
  g_batchOpen = true;
}

void ReceiveSyncEnd() {
  if (OnServer()) {
    g_receiving = false;
    return;
  }
  if (!g_batchOpen) {
    Log("Sync batch end without its begin: ignored");
    return;
  }
  EndBatch();
  g_receiving = false;
}

void SyncServerConnectionLost() {
  if (!g_batchOpen) return;
  Log("Sync batch ended by the lost connection: what arrived is committed");
  EndBatch();
  g_receiving = false;
}

void ReceiveSyncPost(mem_reader& in) {
  const int16_t company = in.get_int();
  char name[256] = {0};
  in.get_cstring(name, 255);
  FileDesc2* reg = in.complete() ? NameToVc(gdefsp, name) : nullptr;
  if (!reg) {
    Log(std::string("Sync record of unknown register \"") + name + "\" dropped");
    return;
  }
  if (company < 1 || company > NumberOfCompanies()) {
    Log("Sync record of " + std::string(name) + " for unknown company " + std::to_string(company) + " dropped");
    return;
  }
  record received(reg);
  if (!in.get_post(reg, received.get_dpr(), 1)) {
    Log(std::string("Sync record of ") + name + " does not read: dropped");
    return;
  }
  char origin[256] = {0};
  unsigned char text[256] = {0};
  in.get_to_pstring(text, 255);
  std::memcpy(origin, text + 1, text[0]);
  if (!in.complete()) {
    Log(std::string("Sync record of ") + name + " does not read: dropped");
    return;
  }
  g_receivedTotal++;
  CompanyScope scope(company);
  if (OnServer() || !g_batchOpen) {
    HoldScope hold;
    StoreReceived(reg, received, origin, company);
    return;
  }
  const int before = g_batchCount++;
  if (before >= 10) {
    (void)m4_DBFlush();
    m4_DBHold();
    g_batchCount = 0;
  }
  StoreReceived(reg, received, origin, company);
}

bool ReceivingSync() { return g_receiving; }
bool SyncBatchOpen() { return g_batchOpen; }
int64_t ReceivedSyncRecords() { return g_receivedTotal.load(); }

