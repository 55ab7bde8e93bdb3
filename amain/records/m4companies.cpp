#include "records/m4companies.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4runmodes.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "defs/d8regtables.h"
#include "records/m4counts.h"
#include "records/m4rechooks.h"
#include "records/m4recordsenv.h"
#include "vm/m4exec.h"

namespace {

// The entries by number, each made at its first use: a program has a
// company or a few, and making all 201 at once writes some 80 KB at start.
// An entry, once made, stays at its place for the program's life. Threads
// may make one at once: the first one stored is kept.
class CompanyEntries {
 public:
  CompanyEntry& operator[](size_t i) const {
    CompanyEntry* e = slots_[i].load(std::memory_order_acquire);
    if (e) return *e;
    auto* made = new CompanyEntry();
    if (slots_[i].compare_exchange_strong(e, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *e;
  }
  // The entry when it was made, else null.
  CompanyEntry* made(size_t i) const { return slots_[i].load(std::memory_order_acquire); }
  // Calls f on each entry made so far; the others are as made.
  template <typename F>
  void each(F f) const {
    for (const auto& slot : slots_)
      if (CompanyEntry* e = slot.load(std::memory_order_acquire)) f(*e);
  }

 private:
  mutable std::array<std::atomic<CompanyEntry*>, kMaxCompanies + 1> slots_{};
};

struct CompanyTable {
  CompanyEntries entries;  // 0 unused
  // A configured mode set through SetCompanyProgMode (-1 none), by number.
  std::array<int32_t, kMaxCompanies + 1> configured;
  int companyCount = 0;  // companies in the table
  int active = 0;
  bool built = false;  // rebuilt from rows at least once
  ProgramModeState mode;
  CompanyTable() { configured.fill(-1); }
};

uint32_t g_companyRoundoff = 2;  // 2 decimals, no step, half up
std::atomic<uint32_t> g_companyCurRoundoff{2};  // read by background builds
int16_t g_programLockLevel = 0;

void LogLock(int company, int level) {
  char line[80];
  if (level == 0) std::snprintf(line, sizeof line, "Unlocked company %d", company);
  else std::snprintf(line, sizeof line, "Locked company %d with level %d", company, level);
  LogCText(line, kVerbSilent, nullptr);
}

void StoreLevel(int company, int level) {
  if (company < 1) {
    g_programLockLevel = int16_t(level);
    return;
  }
  if (CompanyEntry* entry = CompanyEntryOf(company)) entry->lockLevel = uint8_t(level);
}

CompanyTable& Table() {
  static auto* table = new CompanyTable();
  return *table;
}

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

std::string Cut(const std::string& text, size_t n) { return text.size() <= n ? text : text.substr(0, n); }

bool ZeroUUID(const uint8_t* id) {
  for (int i = 0; i < 20; i++)
    if (id[i]) return false;
  return true;
}

// The natural mode of company (1..199) without overrides: 0, 3 or 4.
int NaturalMode(int company, bool consultReset) {
  CompanyTable& t = Table();
  if (t.configured[size_t(company)] >= 0) return t.configured[size_t(company)];
  if (!CurDBisOpen() || (consultReset && t.mode.databaseReset) || t.mode.localImport) return 0;
  const CompanyEntry& e = t.entries[size_t(company)];
  if (e.tcpip.empty()) return 0;
  return e.mode == 4 ? 4 : 3;
}

// A field of the row as text; empty when the block does not declare it.
// A field the block's declaration lacks reads empty (the rows may come
// from a server whose declaration differs): the look-up must not assert.
std::string RowText(const row& r, const BlockDesc* desc, const char* name) {
  const int n = BlockRowFieldNumber(desc, name);
  if (n < 0) return std::string();
  hstring value;
  r.get_as_string(n, value);
  return std::string(value.data() ? value.data() : "", size_t(value.length() > 0 ? value.length() : 0));
}

int32_t RowLong(const row& r, const BlockDesc* desc, const char* name) {
  return int32_t(std::strtol(RowText(r, desc, name).c_str(), nullptr, 10));
}

}  // namespace

ProgramModeState& ModeState() { return Table().mode; }

bool CurDBisOpen() { return gbasep && (gdefsp->localDBOpen || D4E().dbInode != 0); }

bool DBisOpen(int16_t) { return CurDBisOpen(); }

int CompanyProgMode(int company, int useOverride) {
  const CompanyTable& t = Table();
  int result;
  if (company < 0 || t.mode.findingServer) {
    result = 0;
  } else if (company == 0) {
    result = t.mode.adminClient ? 3 : 0;
  } else if (company > kLastModeCompany) {
    result = 0;
  } else {
    result = NaturalMode(company, true);
    if (result != 0 && useOverride) {
      const int32_t ovr = t.entries[size_t(company)].modeOverride;
      if (ovr == 0 || ovr == 4) result = ovr;
    }
  }
  if (t.mode.globalOverride != -1) result = t.mode.globalOverride;
  return result;
}

int CompanyProgModeNoOvr(int company) {
  const CompanyTable& t = Table();
  if (company < 0 || t.mode.findingServer) return 0;
  if (company == 0) return t.mode.adminClient ? 3 : 0;
  if (company > kLastModeCompany) return 0;
  return NaturalMode(company, false);
}

int CompanyOvrProgMode(int company) {
  const CompanyTable& t = Table();
  if (company < 0) return 0;
  if (company == 0) return t.mode.adminClient ? 3 : 0;
  if (company > kLastModeCompany) return 0;
  const int natural = NaturalMode(company, true);
  if (natural == 0) return 0;
  const int32_t ovr = t.entries[size_t(company)].modeOverride;
  return ovr != -1 ? ovr : natural;
}

namespace {

// The thread works for a client, or the server module is current.
bool ServerSide() { return ServingClient() || grecordsp->currentModule.eqc("modServ"); }

}  // namespace

bool ClientMode() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }
bool ServerMode() { return CompanyProgMode(GetThreadCompno(), 0) == 0 && ServerSide(); }
bool SingleUserMode() { return CompanyProgMode(GetThreadCompno(), 0) == 0 && !ServerSide(); }

bool IsServingClient() { return GetThreadExec() != nullptr && ServingClient(); }

int GetClientMode() {
  if (!ServingClient()) return 0;
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0) return -1;
  return gRecordsHooks.slotClientMode(slot);
}

bool LocalPrintMode() { return false; }

std::string CurrentModule() {
  const hstring& m = grecordsp->currentModule;
  return m.data() ? std::string(m.data(), size_t(m.length())) : std::string();
}

bool InServerModule() { return CurrentModule() == "modServ"; }

void SetCurrentModule(const char* code) { grecordsp->currentModule.copyc(code ? code : ""); }

void gModuleName(char* out) {
  out[0] = 0;
  const hstring& current = grecordsp->currentModule;
  for (const ModDesc& module : GetModsRecp()) {
    if (current.length() != int(module.code.size())) continue;
    if (module.code.compare(0, module.code.size(), current.data() ? current.data() : "", module.code.size()) != 0)
      continue;
    const size_t n = module.name.size() < 255 ? module.name.size() : 255;
    out[0] = char(n);
    std::memcpy(out + 1, module.name.data(), n);
  }
}
bool LiveSyncMode() { return CompanyProgMode(GetThreadCompno(), 0) == 4; }

int32_t SetCompanyModeOverride(int company, int32_t mode) {
  if (company < 1 || company > kMaxCompanies) return -1;
  CompanyEntry& e = Table().entries[size_t(company)];
  const int32_t was = e.modeOverride;
  e.modeOverride = mode;
  return was;
}

int32_t CompanyModeOverride(int company) {
  if (company < 1 || company > kMaxCompanies) return -1;
  return Table().entries[size_t(company)].modeOverride;
}

void SetCompanyProgMode(int company, int mode) {
  if (company < 1 || company > kMaxCompanies) return;
  Table().configured[size_t(company)] = mode == 3 || mode == 4 ? mode : (mode == 0 ? 0 : -1);
}

int16_t SetCharSet(int16_t number) {
  const uint16_t n = uint16_t(number);
  const bool refused = n > 327 || (n >= 57 && n <= 127) || n == 16 || n == 19 || n == 20 || n == 21 || n == 22 ||
                       n == 23 || n == 36 || n == 41;
  if (!refused) return number;
  Log3("Invalid character set, defaulting to English");
  return 0;
}

bool SetUpCompanyListFromRows(const std::vector<CompanyRow>& rows) {
  CompanyTable& t = Table();
  int n = int(rows.size());
  if (n > kMaxCompanies) {
    char line[120];
    std::snprintf(line, sizeof line, "CompaniesBlock: %d rows beyond the %d companies the table holds refused",
                  n - kMaxCompanies, kMaxCompanies);
    Log3(line);
    n = kMaxCompanies;
  }
  // The test of step 5 is made once, on the thread's current company.
  const int current = GetThreadCompno();
  const bool keepOverrides = CompanyProgMode(current, 0) == 3 && CompanyProgMode(current, 1) == 0;
  bool restart = false;
  int active = 0;
  for (int i = 0; i < n; i++) {
    const CompanyRow& r = rows[size_t(i)];
    CompanyEntry& e = t.entries[size_t(i + 1)];
    e.compCode = Cut(r.compCode, 20);
    if (!r.compName.empty()) e.compName = Cut(r.compName, 60);
    e.shortName = Cut(r.shortName, 20);
    const std::string address = Cut(r.tcpip, 120);
    if (address != e.tcpip) {
      if (!e.tcpip.empty() && !address.empty()) restart = true;
      e.loggedIn = 0;
      e.loginState = 0;
      e.tcpip = address;
    }
    e.port = int32_t(std::strtol(r.port.c_str(), nullptr, 10));
    e.enqKey = Cut(r.enqKey, 20);
    e.presenceCode = Cut(r.presenceCode, 20);
    e.presenceNumber = r.presenceNumber;
    e.mode = r.mode;
    if (!keepOverrides) e.modeOverride = -1;
    e.pinCode = Cut(r.pinCode, 20);
    e.activeStatus = r.activeStatus;
    // A row that has not kept it leaves what this run learnt of the same
    // server.
    if (!r.tlsServer.empty() || address != e.tcpip) e.tlsServer = Cut(r.tlsServer, 130);
    std::memcpy(e.serverUUID, r.serverUUID, 20);
    if (r.activeStatus != 2) active++;
  }
  // Entries past the rows are blank for the lookups (their run-time
  // fields stay with their positions).
  for (int i = n + 1; i <= t.companyCount && i <= kMaxCompanies; i++) {
    CompanyEntry& e = t.entries[size_t(i)];
    e.compCode.clear();
    e.compName.clear();
    e.shortName.clear();
    e.tcpip.clear();
    e.enqKey.clear();
    e.presenceCode.clear();
    e.pinCode.clear();
    e.port = 0;
    e.mode = 0;
    e.tlsServer.clear();
    std::memset(e.serverUUID, 0, 20);
  }
  t.companyCount = n;
  t.active = active;
  t.built = true;
  if (restart) {
    Log3("The client will now restart to connect to the new server");
    if (gbasep) {
      gbasep->quitState = 1;
      gbasep->restartRequest = 2;
    }
  }
  return restart;
}

std::vector<CompanyRow> CompanyRowsOf(const block& list) {
  std::vector<CompanyRow> rows;
  BlockDesc* desc = list.get_bln();
  if (!desc) return rows;
  const int count = list.count_rows();
  for (int i = 0; i < count; i++) {
    row r(desc);
    list.get_row(i, r);
    CompanyRow out;
    out.compCode = RowText(r, desc, "CompCode");
    out.compName = RowText(r, desc, "CompName");
    out.shortName = RowText(r, desc, "ShortName");
    out.tcpip = RowText(r, desc, "TCPIP");
    out.port = RowText(r, desc, "Port");
    out.enqKey = RowText(r, desc, "EnqKey");
    out.presenceCode = RowText(r, desc, "PresenceCode");
    out.pinCode = RowText(r, desc, "PINCode");
    if (BlockRowFieldNumber(desc, "ServerUUID") >= 0) r.get_uuid("ServerUUID", reinterpret_cast<m4_uuid_t*>(out.serverUUID));
    out.activeStatus = RowLong(r, desc, "ActiveStatus");
    out.presenceNumber = int16_t(RowLong(r, desc, "PresenceNr"));
    out.mode = RowLong(r, desc, "Mode");
    out.tlsServer = RowText(r, desc, "TLSServer");
    rows.push_back(std::move(out));
  }
  return rows;
}

void SetUpCompanyList() {
  std::vector<CompanyRow> rows;
  // The database open now gives the table its rows: an empty list gives an
  // empty table, a database that declares none the table as it is at
  // start; never the rows of the database open before it.
  const bool fromDatabase = CurDBisOpen();
  BlockDesc* desc = fromDatabase ? NameToBlock("CompaniesBlock") : nullptr;
  if (desc) {
    block list(desc, true);
    rows = CompanyRowsOf(list);
  }
  // A fresh client's database holds no list yet: the row the command line
  // wrote names its server until the server's list replaces it.
  if (rows.empty() && M4BlockExists(kInstallationBlocks, "CompaniesBlock")) {
    auto text = [](const char* name) {
      hstring value;
      M4BlockGetText(kInstallationBlocks, "CompaniesBlock", name, value);
      return std::string(value.data() ? value.data() : "", size_t(value.length() > 0 ? value.length() : 0));
    };
    CompanyRow one;
    one.compCode = text("CompCode");
    one.compName = text("CompName");
    one.shortName = text("ShortName");
    one.tcpip = text("TCPIP");
    one.port = text("Port");
    one.enqKey = text("EnqKey");
    one.tlsServer = text("TLSServer");
    int64_t mode = 0;
    if (M4BlockGetInt(kInstallationBlocks, "CompaniesBlock", "Mode", &mode)) one.mode = int32_t(mode);
    // A declared list without rows and without such a row stays empty.
    if (!one.tcpip.empty() || !one.compCode.empty()) rows.push_back(std::move(one));
  } else if (!fromDatabase) {
    // No database open: nothing to rebuild from, the table stays as it is.
    return;
  } else if (!desc) {
    // No list declared (a server started on a bare folder): no entry keeps
    // what an earlier database said, and the table counts as not built.
    (void)SetUpCompanyListFromRows(rows);
    Table().built = false;
    return;
  }
  (void)SetUpCompanyListFromRows(rows);
}

bool CompanyServerSpokeTls(const std::string& host, int port) {
  const std::string key = host + ":" + std::to_string(port);
  for (int i = 1; i <= NumberOfCompanies(); i++) {
    const CompanyEntry* e = CompanyEntryOf(i);
    if (e && e->tcpip == host && e->port == port && e->tlsServer == key) return true;
  }
  return false;
}

void KeepCompanyServerTls(const std::string& host, int port) {
  const std::string key = host + ":" + std::to_string(port);
  bool learnt = false;
  for (int i = 1; i <= NumberOfCompanies(); i++) {
    CompanyEntry* e = CompanyEntryOf(i);
    if (!e || e->tcpip != host || e->port != port || e->tlsServer == key) continue;
    e->tlsServer = key;
    learnt = true;
  }
  if (!learnt || !IsMainThread() || !CurDBisOpen()) return;
  // The stored rows of the same server keep it too.
  BlockDesc* desc = NameToBlock("CompaniesBlock");
  if (!desc || desc->kind == 1 || BlockRowFieldNumber(desc, "TLSServer") < 0 || BlockIsRemote(desc)) return;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, desc);
  bool changed = false;
  const int count = rows ? BlockRowCnt(desc, rows) : 0;
  for (int i = 0; i < count; i++) {
    row r(desc);
    BlockRowGet(desc, rows, i, r.get_dpr());
    if (RowText(r, desc, "TCPIP") != host || RowLong(r, desc, "Port") != port ||
        RowText(r, desc, "TLSServer") == key)
      continue;
    r.set_cstring("TLSServer", key.c_str());
    BlockRowPut(desc, &rows, i, r.get_dpr());
    changed = true;
  }
  if (changed && m4_BlockUpdate(desc, rows, rows ? HandleSize(rows) : 0, false) == 0)
    Log3(("The server " + key + " spoke TLS: its companies refuse it in the clear from now on").c_str());
  DisposeBlock(desc, &rows);
}

CompanyEntry* CompanyEntryOf(int company) {
  if (company < 1 || company > kMaxCompanies) return nullptr;
  return &Table().entries[size_t(company)];
}

CompanyEntry* UsedCompanyEntryOf(int company) {
  if (company < 1 || company > kMaxCompanies) return nullptr;
  return Table().entries.made(size_t(company));
}

int NumberOfCompanies() {
  // A program whose company list was never read (a server started on a
  // bare folder) serves the companies by number, the whole table's room.
  const CompanyTable& t = Table();
  return t.built ? t.companyCount : kMaxCompanies;
}

int ActiveCompanyCount() { return Table().active; }

namespace {

// The active company at the position: the text of its entry's field and
// its number, each where asked for.
bool ActiveCompanyAt(int position, std::string CompanyEntry::*field, std::string* text, int* company) {
  if (position < 1) return false;
  const int count = NumberOfCompanies();
  for (int n = 1, seen = 0; n <= count && n <= kMaxCompanies; n++) {
    const CompanyEntry* entry = UsedCompanyEntryOf(n);
    if (!entry || entry->activeStatus != 0 || ++seen != position) continue;
    if (text) *text = entry->*field;
    if (company) *company = n;
    return true;
  }
  return false;
}

}  // namespace

bool GetActiveCompany(int position, std::string* name, int* company) {
  return ActiveCompanyAt(position, &CompanyEntry::compName, name, company);
}

bool GetActiveCompanyCode(int position, std::string* code, int* company) {
  return ActiveCompanyAt(position, &CompanyEntry::compCode, code, company);
}

int CompanyActiveStatus(int16_t company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  return entry ? entry->activeStatus : 0;
}

bool LogedinEverywhere() {
  // Only a program that has users asks for their login.
  if (!CurDBisOpen() || !NameToVc(gdefsp, "UserVc") || ViewSizeUserVc() <= 0) return true;
  const CompanyTable& t = Table();
  for (int i = 1; i <= t.companyCount; i++) {
    const CompanyEntry& e = t.entries[size_t(i)];
    if (IsLocalCompany(i) && e.activeStatus != 2 && e.loggedIn == 0) return false;
  }
  return true;
}

void ClearCompanyTable() {
  CompanyTable& t = Table();
  t.entries.each([](CompanyEntry& e) { e = CompanyEntry(); });
  t.configured.fill(-1);
  t.companyCount = 0;
  t.active = 0;
  t.built = false;
  t.mode = ProgramModeState();
}

std::string GetCompanyCode(int company) {
  const CompanyTable& t = Table();
  if (company < 1 || company > t.companyCount) return std::string();
  return t.entries[size_t(company)].compCode;
}

int CompanyCodeToNumber(const std::string& code) {
  const CompanyTable& t = Table();
  for (int i = 1; i <= t.companyCount; i++)
    if (t.entries[size_t(i)].compCode == code) return i;
  return -1;
}

int16_t CompanyCodeToCompnr(const std::string& code) {
  if (code.empty()) return 0;
  const int found = CompanyCodeToNumber(code);
  if (found > 0) return int16_t(found);
  char* end = nullptr;
  const long value = std::strtol(code.c_str(), &end, 10);
  return end && *end == 0 && value >= -32768 && value <= 32767 ? int16_t(value) : 0;
}

int16_t GetLocalCompanyNr(const std::string& code, bool anyKind) {
  const CompanyTable& t = Table();
  for (int i = 1; i <= t.companyCount; i++) {
    const CompanyEntry& e = t.entries[size_t(i)];
    if (e.compCode != code) continue;
    if (anyKind || (e.tcpip.empty() && e.presenceCode.empty())) return int16_t(i);
  }
  return -1;
}

bool IsLocalCompany(int company) {
  CompanyEntry* e = CompanyEntryOf(company);
  if (!e) return false;
  if (!ZeroUUID(e->serverUUID) && e->mode != 4) return false;
  if (!e->tcpip.empty()) return e->mode == 4;
  // A company found through a presence server is not local; without the
  // routine that finds it the entry stays as it is.
  return e->presenceCode.empty();
}

bool GetNextLocalCompany(int16_t* pos) {
  const CompanyTable& t = Table();
  for (int i = *pos + 1; i <= t.companyCount; i++) {
    if (IsLocalCompany(i) && t.entries[size_t(i)].activeStatus != 2) {
      *pos = int16_t(i);
      return true;
    }
  }
  return false;
}

bool CompOnSameServer(int a, int b) {
  const CompanyEntry* x = CompanyEntryOf(a);
  const CompanyEntry* y = CompanyEntryOf(b);
  if (!x || !y || x->tcpip != y->tcpip) return false;
  return x->tcpip.empty() || x->port == y->port;
}

void ClearCompSocket(socket_ref s) {
  Table().entries.each([s](CompanyEntry& e) {
    if (e.socket == s) e.socket = -1;
  });
}

int NumberOfLoggedInCompanies() {
  const CompanyTable& t = Table();
  int n = 0;
  for (int i = 1; i <= t.companyCount; i++)
    if (t.entries[size_t(i)].loggedIn) n++;
  return n;
}

void SetLoggedOut() {
  if (CompanyEntry* e = CompanyEntryOf(GetThreadCompno())) {
    e->loggedIn = 0;
    e->loginState = 0;
    e->loggedInToServer = 0;
  }
}

bool CanLogOffClient(int32_t sessionId) {
  for (int i = 1; i <= kMaxCompanies; i++) {
    const CompanyEntry& e = Table().entries[size_t(i)];
    if (e.open && e.serverSession == sessionId) return false;
  }
  return true;
}

void GetCompanyName(int company, std::string* name, std::string* shortName) {
  const CompanyEntry* e = CompanyEntryOf(company);
  *name = e ? e->compName : std::string();
  *shortName = e ? e->shortName : std::string();
}

void SetCompanyName(int company, const std::string& name, const std::string& shortName) {
  CompanyEntry* e = CompanyEntryOf(company);
  if (!e) return;
  e->compName = Cut(name, 60);
  e->shortName = Cut(shortName, 20);
}

CompanyFormat GetCompanyFormat(int company) {
  const CompanyEntry* e = CompanyEntryOf(company);
  return e ? e->format : CompanyFormat{};
}

void SetCompanyFormat(int company, const CompanyFormat& format) {
  if (CompanyEntry* e = CompanyEntryOf(company)) e->format = format;
}

uint32_t CompanyRoundoff() { return g_companyRoundoff; }

void SetCompanyRoundoff(uint32_t rule) { g_companyRoundoff = rule; }

uint32_t CompanyCurRoundoff() { return g_companyCurRoundoff.load(); }

void SetCompanyCurRoundoff(uint32_t rule) { g_companyCurRoundoff = rule; }

void SetServCompany(int company) { SetThreadCompno(company); }

bool IsLoggedIn() {
  const int company = GetThreadCompno();
  if (CompanyProgMode(company, 0) == 0) return true;
  const CompanyEntry* e = CompanyEntryOf(company);
  return e && e->loggedIn == 1;
}

void SetClientLoggedIn(int company, bool on) {
  if (CompanyEntry* e = CompanyEntryOf(company)) e->loggedIn = on ? 1 : 0;
}

int GetFirstCompany() {
  if (NumberOfCompanies() == 0 || !CurDBisOpen()) return -2;
  if (NumberOfCompanies() == 1 && IsLocalCompany(1)) return 1;
  return -1;
}

void LockCompany(int company, int level) {
  LogLock(company, level);
  StoreLevel(company, level);
}

void UnlockCompany(int company) {
  LogLock(company, 0);
  StoreLevel(company, 0);
}

int CompanyLockLevel(int company) {
  if (company < 1) return g_programLockLevel;
  const CompanyEntry* entry = CompanyEntryOf(company);
  return entry ? entry->lockLevel : 0;
}
