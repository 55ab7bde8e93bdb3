#include "forms/g4bisums.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/a4qslrcp.h"
#include "base/m4alloc.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "forms/g4setlists.h"
#include "forms/g4style.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "users/u4curuser.h"
#include "values/m4date.h"
#include "values/m4round.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4remote.h"
#include "vm/m4vmhooks.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"

namespace {

// The published cube: replaced whole by a rebuild; a query holds its own
// reference, so a cube it reads is never freed under it.
std::mutex g_biMutex;
std::shared_ptr<const bi_ctx> g_bip;
std::atomic<int32_t> g_biStatus{0};
std::mutex g_biBuildMutex;
std::string g_biBuildUser;
// Blank until the first build starts.
M4TimeRec g_biBuildTime{-1, -1, -1, -1};

std::string BiText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

hstring BiH(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

std::string RecText(const record& r, const char* name) {
  if (r.field_offset(name) < 0) return "";
  hstring h;
  r.get_string(name, h);
  return BiText(h);
}
std::string RowTextOf(const row& r, const char* name) {
  if (RowFieldOffset(r.get_fnr(), name) < 0) return "";
  hstring h;
  r.get_string(name, h);
  return BiText(h);
}
m4val RowValOf(const row& r, const char* name) {
  m4val v{};
  SetM4ValZero(&v);
  if (RowFieldOffset(r.get_fnr(), name) >= 0) r.get_val(name, v);
  if (M4ValBlankTest(&v)) SetM4ValZero(&v);
  return v;
}
m4val RecValOf(const record& r, const char* name) {
  m4val v{};
  SetM4ValZero(&v);
  if (r.field_offset(name) >= 0) r.get_val(name, v);
  if (M4ValBlankTest(&v)) SetM4ValZero(&v);
  return v;
}

// A record of the register by its main key "Code"; false when missing.
bool ReadByCode(const char* registerName, const std::string& code, record* out) {
  FileDesc2* reg = NameToVc(gdefsp, registerName);
  if (!reg || code.empty()) return false;
  *out = record(reg);
  if (out->field_offset("Code") < 0) return false;
  out->set_string("Code", BiH(code));
  return m4_ReadFirstLPMain(reg, out->get_dpr(), 1, kIxExact, nullptr, nullptr);
}

// Key 10: the object types of the objects of key 7.
std::string ObjectTypes(const std::string& objects) {
  std::string out;
  size_t start = 0;
  while (start < objects.size()) {
    size_t comma = objects.find(',', start);
    if (comma == std::string::npos) comma = objects.size();
    record obj;
    if (ReadByCode("ObjVc", objects.substr(start, comma - start), &obj)) {
      const std::string type = RecText(obj, "OTCode");
      if (!type.empty()) {
        if (!out.empty()) out += ",";
        out += type;
      }
    }
    start = comma + 1;
  }
  return out;
}

// "MulRateToBase1" converts a sum of a foreign currency; without it the
// sum stays as it is.
m4val ToBase1ByScript(const std::string& currency, const m4val& sum, const record& head) {
  glExecType* exec = GetThreadExec();
  VmRoutine routine{};
  if (!exec || !QslRoutine("MulRateToBase1", &routine, nullptr)) return sum;
  const int32_t before = exec->stackSz;
  m4val zero{};
  SetM4ValZero(&zero);
  Push_val(zero, exec);
  Push_hstr(BiH(currency), exec);
  Push_val(sum, exec);
  for (const char* f : {"FrRate", "ToRateB1", "ToRateB2", "BaseRate1", "BaseRate2"}) Push_val(RecValOf(head, f), exec);
  Push_roundoff(CompanyCurRoundoff(), exec);
  ExecQsl(&routine, kQslCallBudget);
  m4val out = sum;
  if (LastExecQslFailed()) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  } else {
    Pop_val(&out, exec);
  }
  return out;
}

struct BiCurrencies {
  std::string base1, base2;
};

m4val InvoiceAmount(int mode, const m4val& sum, const record& head, const std::string& currency) {
  if (mode == 1) return sum;
  if (mode == 0) return ToBase1ByScript(currency, sum, head);
  const m4val r1 = RecValOf(head, "BaseRate1"), r2 = RecValOf(head, "BaseRate2");
  m4val rate = r2;
  if (!M4ValZeroTest(&r1)) (void)DivM4Val(&r2, &r1, &rate);
  m4val out = sum;
  if (!M4ValZeroTest(&rate)) (void)DivM4Val(&sum, &rate, &out);
  m4val rounded{};
  M4ValRound(&out, CompanyCurRoundoff(), &rounded);
  return rounded;
}

// What one build reads by code, read once: customers (category,
// classification; found), items (group, display groups; found) and the
// object types of object lists.
struct BiLookups {
  struct Pair {
    bool found = false;
    std::string a, b;
  };
  std::unordered_map<std::string, Pair> customers, items;
  std::unordered_map<std::string, std::string> objectTypes;
  const Pair& Customer(const std::string& code) { return Read(customers, "CUVc", code, "CustCat", "Classification"); }
  const Pair& Item(const std::string& code) { return Read(items, "INVc", code, "Group", "DispGroups"); }
  const std::string& Types(const std::string& objects) {
    auto it = objectTypes.find(objects);
    if (it != objectTypes.end()) return it->second;
    return objectTypes.emplace(objects, ObjectTypes(objects)).first->second;
  }

 private:
  // The two fields of the register's record of the code, read the first
  // time the code is asked for.
  static const Pair& Read(std::unordered_map<std::string, Pair>& known, const char* reg, const std::string& code,
                          const char* a, const char* b) {
    auto it = known.find(code);
    if (it != known.end()) return it->second;
    Pair p;
    record r;
    if ((p.found = ReadByCode(reg, code, &r))) {
      p.a = RecText(r, a);
      p.b = RecText(r, b);
    }
    return known.emplace(code, std::move(p)).first->second;
  }
};

// Room for the facts still to come, made once the facts of the first
// records show how many a record gives: the fact list then grows once
// instead of being moved to new memory again and again.
void ReserveFacts(std::vector<bi_datum>* facts, int32_t seen, int32_t records) {
  if (facts->size() < facts->capacity() || seen < 16 || records <= seen) return;
  const double perRecord = double(facts->size()) / double(seen);
  facts->reserve(size_t(perRecord * double(records) * 1.05) + 16);
}

// One document register's facts (invoices, orders, quotations).
template <class Accept>
void AddDocumentFacts(bi_ctx* cube, kBIDataSet set, const char* registerName, const char* dateField,
                      const BiCurrencies& cur, BiLookups* lookups, Accept accept) {
  FileDesc2* reg = NameToVc(gdefsp, registerName);
  if (!reg) return;
  record head(reg);
  int32_t position = -1, recid = -1;
  const int32_t records = ViewSize(reg);
  // Rows of a register that gives them no type ("stp") are all taken: a
  // line of text has no sum or quantity and adds nothing to any sum.
  const bool typedRows = RowFieldOffset(reg, "stp") >= 0;
  int32_t seen = 0;
  while (m4_LoopMain(reg, head.get_dpr(), 0, true, &position, &recid)) {
    seen++;
    if (!accept(head)) continue;
    m4date date{};
    if (head.field_offset(dateField) >= 0) head.get_date(dateField, date);
    const std::string currency = RecText(head, "CurncyCode");
    const int mode = currency == cur.base2 ? 2 : currency == cur.base1 ? 1 : 0;
    const std::string customer = RecText(head, "CustCode");
    const BiLookups::Pair& cu = lookups->Customer(customer);
    // The head's keys, read once for all its rows.
    const std::string headSalesman = RecText(head, "SalesMan");
    const std::string headObjects = RecText(head, "Objects");
    const std::string salesGroup = RecText(head, "SalesGroup");
    const int rows = head.count_rows();
    row r(reg);
    for (int i = 0; i < rows; i++) {
      head.get_row(i, r);
      if (typedRows && r.get_integer("stp") != 1) continue;
      bi_datum d;
      d.FactDate = date;
      const m4val sum = RowValOf(r, "Sum");
      d.Amount = set == kBIInvoices ? InvoiceAmount(mode, sum, head, currency) : sum;
      d.Quantity = RowValOf(r, "Quant");
      d.FifoCost = RowValOf(r, "FIFO");
      d.GrossProfit = RowValOf(r, "rowGP");
      std::string salesman = RowTextOf(r, "Salesmen");
      if (salesman.empty()) salesman = headSalesman;
      d.Keys[0] = std::move(salesman);
      d.Keys[1] = customer;
      if (cu.found) {
        d.Keys[2] = cu.a;
        d.Keys[3] = cu.b;
      }
      d.Keys[4] = RowTextOf(r, "ArtCode");
      if (const BiLookups::Pair& item = lookups->Item(d.Keys[4]); item.found) {
        d.Keys[5] = item.a;
        d.Keys[6] = item.b;
      }
      std::string objects = headObjects;
      const std::string rowObjects = RowTextOf(r, "Objects");
      if (!rowObjects.empty()) objects += (objects.empty() ? "" : ",") + rowObjects;
      d.Keys[10] = lookups->Types(objects);
      d.Keys[7] = std::move(objects);
      d.Keys[8] = salesGroup;
      ReserveFacts(&cube->Facts[set], seen, records);
      cube->Facts[set].push_back(std::move(d));
    }
  }
}

void AddTransactionFacts(bi_ctx* cube, BiLookups* lookups) {
  FileDesc2* reg = NameToVc(gdefsp, BIDataSetRegister(kBITransactions));
  if (!reg) return;
  record head(reg);
  int32_t position = -1, recid = -1;
  const int32_t records = ViewSize(reg);
  int32_t seen = 0;
  while (m4_LoopMain(reg, head.get_dpr(), 0, true, &position, &recid)) {
    seen++;
    m4date date{};
    if (head.field_offset("RegDate") >= 0) head.get_date("RegDate", date);
    const int rows = head.count_rows();
    row r(reg);
    for (int i = 0; i < rows; i++) {
      head.get_row(i, r);
      bi_datum d;
      d.FactDate = date;
      const m4val deb = RowValOf(r, "DebVal"), cred = RowValOf(r, "CredVal");
      (void)SubM4Val(&deb, &cred, &d.Amount);
      d.Keys[7] = RowTextOf(r, "Objects");
      d.Keys[9] = RowTextOf(r, "AccNumber");
      d.Keys[10] = lookups->Types(d.Keys[7]);
      ReserveFacts(&cube->Facts[kBITransactions], seen, records);
      cube->Facts[kBITransactions].push_back(std::move(d));
    }
  }
}

bool RecFlag(const record& r, const char* name) { return r.field_offset(name) >= 0 && r.get_integer(name) != 0; }

// The build job: an execution area made on the requesting thread (its
// company, session slot and a copy of its database view).
struct BuildBIJob {
  glExecAreasType* area = nullptr;
};

std::mutex g_biDoneMutex;
std::condition_variable g_biDone;

void PublishBICube(std::shared_ptr<const bi_ctx> cube) {
  {
    std::lock_guard<std::mutex> lock(g_biMutex);
    g_bip = std::move(cube);
  }
  g_biStatus.store(2, std::memory_order_release);
  std::lock_guard<std::mutex> lock(g_biDoneMutex);
  g_biDone.notify_all();
}

// On a script thread (a database thread): takes on the job's context,
// company, slot and database view, builds and publishes the cube.
void RunBuildBI(void* data) {
  std::unique_ptr<BuildBIJob> job(static_cast<BuildBIJob*>(data));
  glExecAreasType* area = job->area;
  std::shared_ptr<const bi_ctx> cube;
  {
    ThreadAreaScope scope(area);
    cube = BuildBI();
  }
  DisposeExecArea(area, false);
  m4free(area);
  PublishBICube(std::move(cube));
}

// The group text of a fact: a view into the fact's key, or for grouping 0
// the month ("1".."12", "0" for a blank date); extra keeps texts of months
// outside 1..12 alive for the query.
std::string_view GroupText(const bi_datum& d, int16_t grouping, std::deque<std::string>* extra) {
  static const int kKeyOf[12] = {-1, 7, 2, 5, 10, 0, 8, 9, 1, 4, 3, 6};
  static const char* const kMonths[13] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
  if (grouping < 0 || grouping > 11) return {};
  if (grouping == 0) {
    if (d.FactDate.year == 0 && d.FactDate.month == 0 && d.FactDate.day == 0) return kMonths[0];
    if (d.FactDate.month >= 1 && d.FactDate.month <= 12) return kMonths[d.FactDate.month];
    extra->push_back(std::to_string(d.FactDate.month));
    return extra->back();
  }
  return d.Keys[kKeyOf[grouping]];
}

const m4val* SelectedAmount(const bi_datum& d, int16_t kind) {
  switch (kind) {
    case 0: return &d.Amount;
    case 1: return &d.Quantity;
    case 2: return &d.FifoCost;
    case 3: return &d.GrossProfit;
    default: return nullptr;
  }
}

bool ValidSet(int16_t dataSet) { return dataSet >= 0 && dataSet < kBIDataSets; }

// The first element of a group text; empty when it has none (a text of
// commas only, or none).
std::string_view FirstElement(std::string_view text) {
  if (text.find_first_not_of(',') == std::string_view::npos) return {};
  return text.substr(0, text.find(','));
}

// A date as one number that orders as DateComp does: a blank date (year
// 0) before every other, the others by year, month and day.
int64_t DateKey(const m4date& d) {
  if (d.year == 0) return INT64_MIN;
  return (int64_t(d.year) << 34) + (int64_t(d.month + 32768) << 17) + int64_t(d.day + 32768);
}

// Each fact's group under every grouping. The rows of one document follow
// each other and share its keys: a fact of the group just seen skips the
// look-up.
void IndexGroups(bi_ctx* cube) {
  for (int set = 0; set < kBIDataSets; set++) {
    const std::vector<bi_datum>& facts = cube->Facts[set];
    cube->DateKeys[set].reserve(facts.size());
    cube->Amounts[set].reserve(facts.size());
    for (const bi_datum& d : facts) {
      cube->DateKeys[set].push_back(DateKey(d.FactDate));
      cube->Amounts[set].push_back(d.Amount);
    }
    for (int16_t g = 0; g < kBIGroupings; g++) {
      std::vector<uint32_t>& ids = cube->GroupIds[set][g];
      std::vector<std::string>& keys = cube->GroupKeys[set][g];
      ids.reserve(facts.size());
      std::unordered_map<std::string_view, uint32_t> known;
      std::deque<std::string> extra;
      std::string_view last;
      uint32_t lastId = kBINoGroup;
      for (const bi_datum& d : facts) {
        const std::string_view text = GroupText(d, g, &extra);
        if (text.find_first_not_of(',') == std::string_view::npos) {
          ids.push_back(kBINoGroup);
          continue;
        }
        const std::string_view first = FirstElement(text);
        if (lastId == kBINoGroup || first != last) {
          auto it = known.find(first);
          if (it == known.end()) {
            keys.emplace_back(first);
            it = known.emplace(first, uint32_t(keys.size() - 1)).first;
          }
          last = first;
          lastId = it->second;
        }
        ids.push_back(lastId);
      }
    }
  }
}

// How many writes each register a build reads has had in the thread's
// company.
void WritesNow(int64_t (&writes)[kBIReadRegisters]) {
  for (int i = 0; i < kBIReadRegisters; i++) {
    FileDesc2* reg = NameToVc(gdefsp, BIReadRegister(i));
    writes[i] = reg ? RegisterWrites(reg, ActualFileCompany(reg, GetThreadCompno())) : 0;
  }
}

// Whether the cube holds every write counted in writes.
bool Holds(const bi_ctx& cube, const int64_t (&writes)[kBIReadRegisters]) {
  for (int i = 0; i < kBIReadRegisters; i++)
    if (cube.Writes[i] < writes[i]) return false;
  return true;
}

struct BIWrites {
  int64_t n[kBIReadRegisters];
};
// What the cube must hold before a session's query is answered, by
// session slot; a session's entry goes when it is answered.
std::mutex g_biWaitMutex;
std::unordered_map<int64_t, BIWrites> g_biWaits;

}  // namespace

const char* BIReadRegister(int n) {
  // The data sets' registers first, in data-set order, then those their keys
  // are looked up in.
  static const char* const kRegisters[kBIReadRegisters] = {"IVVc", "TRVc", "ORVc", "QTVc", "CUVc", "INVc", "ObjVc"};
  return n >= 0 && n < kBIReadRegisters ? kRegisters[n] : nullptr;
}

const char* BIDataSetRegister(int16_t dataSet) {
  static_assert(kBIDataSets <= kBIReadRegisters);
  return dataSet >= 0 && dataSet < kBIDataSets ? BIReadRegister(dataSet) : nullptr;
}

std::shared_ptr<const bi_ctx> BuildBI() {
  auto cube = std::make_shared<bi_ctx>();
  // Noted before the first record is read: a write made while the build
  // reads leaves the cube behind, never ahead.
  cube->Company = int16_t(GetThreadCompno());
  WritesNow(cube->Writes);
  BiCurrencies cur;
  if (BlockDesc* block = NameToBlock("BaseCurBlock")) {
    ::block b(block, true);
    hstring h;
    b.get_string("BaseCur1", h);
    cur.base1 = BiText(h);
    b.get_string("BaseCur2", h);
    cur.base2 = BiText(h);
  }
  BiLookups lookups;
  AddDocumentFacts(cube.get(), kBIInvoices, BIDataSetRegister(kBIInvoices), "TransDate", cur, &lookups,
                   [](const record& r) { return r.field_offset("OKFlag") >= 0 && r.get_integer("OKFlag") == 1; });
  AddDocumentFacts(cube.get(), kBIOrders, BIDataSetRegister(kBIOrders), "OrdDate", cur, &lookups,
                   [](const record& r) { return !RecFlag(r, "Closed") && RecFlag(r, "OSFlag"); });
  AddDocumentFacts(cube.get(), kBIQuotations, BIDataSetRegister(kBIQuotations), "QTDate", cur, &lookups,
                   [](const record& r) { return !RecFlag(r, "Rejected"); });
  AddTransactionFacts(cube.get(), &lookups);
  IndexGroups(cube.get());
  return cube;
}

std::shared_ptr<const bi_ctx> CurrentBICube() {
  std::lock_guard<std::mutex> lock(g_biMutex);
  return g_bip;
}

int32_t BIStatus() { return g_biStatus.load(std::memory_order_acquire); }

void InstallBIBuildRunner() { gVmHooks.buildBIRunner = RunBuildBI; }

bool InitBIIfNeeded(bool force) {
  int32_t expected = 0;
  if (!g_biStatus.compare_exchange_strong(expected, 1)) {
    expected = 2;
    if (!force || !g_biStatus.compare_exchange_strong(expected, 3)) return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_biBuildMutex);
    GetCurM4Time(&g_biBuildTime);
    g_biBuildUser = CurrentUserSign().substr(0, 20);
  }
  auto* job = new BuildBIJob;
  job->area = NewThreadReportArea(k4IdleBuildBI, GetThreadSlotno());
  QueueBuildBIJob(job);
  return true;
}

bool WaitBIBuild(int ms) {
  std::unique_lock<std::mutex> lock(g_biDoneMutex);
  return g_biDone.wait_for(lock, std::chrono::milliseconds(ms), [] {
    const int32_t s = g_biStatus.load();
    return s != 1 && s != 3;
  });
}

M4TimeRec BIBuildTime() {
  std::lock_guard<std::mutex> lock(g_biBuildMutex);
  return g_biBuildTime;
}

std::string BIBuildUser() {
  std::lock_guard<std::mutex> lock(g_biBuildMutex);
  return g_biBuildUser;
}

bool BICubeBehindForSession() {
  std::shared_ptr<const bi_ctx> cube = CurrentBICube();
  if (!cube || cube->Company < 0 || cube->Company != GetThreadCompno()) return false;
  const int64_t slot = int64_t(GetThreadSlotno());
  {
    std::lock_guard<std::mutex> lock(g_biWaitMutex);
    auto it = g_biWaits.find(slot);
    if (it != g_biWaits.end()) {
      if (Holds(*cube, it->second.n)) {
        g_biWaits.erase(it);
        return false;
      }
    } else {
      BIWrites now{};
      WritesNow(now.n);
      if (Holds(*cube, now.n)) return false;
      g_biWaits.emplace(slot, now);
    }
  }
  // A rebuild already running may have begun before the writes the
  // session waits for: the session's next query starts the one after it.
  (void)InitBIIfNeeded(true);
  return true;
}

void ResetBIForTests() {
  (void)WaitBIBuild(60000);
  {
    std::lock_guard<std::mutex> lock(g_biWaitMutex);
    g_biWaits.clear();
  }
  std::lock_guard<std::mutex> lock(g_biMutex);
  g_bip.reset();
  g_biStatus.store(0);
}

void PublishBICubeForTests(std::shared_ptr<const bi_ctx> cube) { PublishBICube(std::move(cube)); }

namespace {

// Whether the element (not empty) is one of the list's comma-separated
// elements, without splitting the list.
bool ListHasElement(std::string_view list, std::string_view element) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.compare(start, comma - start, element) == 0) return true;
    start = comma + 1;
  }
  return false;
}

// A filter made ready for many facts: each set split into its elements
// once, so testing a fact allocates nothing. A set holding an empty
// element is tested as a whole (SetInSet) instead.
class BIFilterTest {
 public:
  explicit BIFilterTest(const bi_filter& filter) : from_(DateKey(filter.FromDate)), to_(DateKey(filter.ToDate)) {
    for (int i = 0; i < kBIFilterSets && i < kBIKeys; i++) {
      if (filter.sets[i].empty()) continue;
      SetTest t;
      t.key = i;
      t.whole = std::string_view(filter.sets[i].data(), size_t(filter.sets[i].length()));
      t.wanted = SetElements(t.whole);
      for (std::string_view e : t.wanted) t.asWhole = t.asWhole || e.empty();
      sets_.push_back(std::move(t));
    }
  }
  // Whether only the dates decide, and whether a date (DateKey) passes.
  bool DatesOnly() const { return sets_.empty(); }
  bool PassesDate(int64_t date) const { return from_ <= date && date <= to_; }
  bool Passes(const bi_datum& d) const {
    const int64_t date = DateKey(d.FactDate);
    if (date < from_ || to_ < date) return false;
    for (const SetTest& t : sets_) {
      const std::string& key = d.Keys[t.key];
      if (t.asWhole) {
        if (!SetInSet(key, t.whole)) return false;
        continue;
      }
      for (std::string_view e : t.wanted)
        if (!ListHasElement(key, e)) return false;
    }
    return true;
  }

 private:
  struct SetTest {
    int key = 0;
    std::string_view whole;
    std::vector<std::string_view> wanted;
    bool asWhole = false;
  };
  int64_t from_, to_;
  std::vector<SetTest> sets_;
};

m4val SumPassing(const bi_ctx& cube, const BIFilterTest& test, int16_t valueKind, int16_t dataSet) {
  m4val total{};
  SetM4ValZero(&total);
  if (!ValidSet(dataSet)) return total;
  for (const bi_datum& d : cube.Facts[dataSet]) {
    const m4val* v = SelectedAmount(d, valueKind);
    if (!v || !test.Passes(d)) continue;
    m4val r{};
    (void)AddM4Val(&total, v, &r);
    total = r;
  }
  return total;
}

}  // namespace

bool BIMatchesFilter(const bi_filter& filter, const bi_datum& d) { return BIFilterTest(filter).Passes(d); }

m4val BISum(const bi_ctx& cube, const bi_filter& filter, int16_t valueKind, int16_t dataSet) {
  return SumPassing(cube, BIFilterTest(filter), valueKind, dataSet);
}

std::vector<bi_sum> LocalBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                                uint8_t* notReady) {
  (void)InitBIIfNeeded(false);
  std::shared_ptr<const bi_ctx> cube = CurrentBICube();
  std::vector<bi_sum> out;
  if (!cube) {
    *notReady = 1;
    return out;
  }
  *notReady = 0;
  if (!ValidSet(dataSet)) return out;
  // Group keys are views into the cube's facts (kept alive by this query)
  // or into the month texts.
  const BIFilterTest test(filter);
  const std::vector<bi_datum>& facts = cube->Facts[dataSet];
  if (grouping >= 0 && grouping < kBIGroupings && cube->GroupIds[dataSet][grouping].size() == facts.size()) {
    // The build's groups: the sums are laid out in the order the groups
    // first pass the filter, as below.
    const std::vector<uint32_t>& ids = cube->GroupIds[dataSet][grouping];
    const std::vector<std::string>& keys = cube->GroupKeys[dataSet][grouping];
    std::vector<size_t> slot(keys.size(), SIZE_MAX);
    // Filtered by dates only, amounts are read from the build's columns.
    const std::vector<int64_t>& dates = cube->DateKeys[dataSet];
    const std::vector<m4val>& amounts = cube->Amounts[dataSet];
    const bool columns = test.DatesOnly() && valueKind == 0 && dates.size() == facts.size() &&
                         amounts.size() == facts.size();
    for (size_t i = 0; i < facts.size(); i++) {
      const uint32_t id = ids[i];
      if (id == kBINoGroup || id >= keys.size()) continue;
      if (columns ? !test.PassesDate(dates[i]) : !test.Passes(facts[i])) continue;
      if (slot[id] == SIZE_MAX) {
        slot[id] = out.size();
        bi_sum s;
        SetM4ValZero(&s.Total);
        s.GroupKey = keys[id];
        out.push_back(std::move(s));
      }
      if (const m4val* v = columns ? &amounts[i] : SelectedAmount(facts[i], valueKind)) {
        m4val r{};
        (void)AddM4Val(&out[slot[id]].Total, v, &r);
        out[slot[id]].Total = r;
      }
    }
    return out;
  }
  // The rows of one document follow each other and share its keys: a
  // fact of the group just summed skips the look-up.
  std::unordered_map<std::string_view, size_t> at;
  std::deque<std::string> extra;
  std::string_view lastKey;
  size_t lastAt = SIZE_MAX;
  for (const bi_datum& d : cube->Facts[dataSet]) {
    if (!test.Passes(d)) continue;
    const std::string_view text = GroupText(d, grouping, &extra);
    // The first element; a text of commas only (or none) has none.
    if (text.find_first_not_of(',') == std::string_view::npos) continue;
    const std::string_view first = FirstElement(text);
    if (lastAt == SIZE_MAX || first != lastKey) {
      auto it = at.find(first);
      if (it == at.end()) {
        bi_sum s;
        SetM4ValZero(&s.Total);
        s.GroupKey = std::string(first);
        it = at.emplace(first, out.size()).first;
        out.push_back(std::move(s));
      }
      lastKey = first;
      lastAt = it->second;
    }
    if (const m4val* v = SelectedAmount(d, valueKind)) {
      m4val r{};
      (void)AddM4Val(&out[lastAt].Total, v, &r);
      out[lastAt].Total = r;
    }
  }
  return out;
}

std::vector<m4val> LocalBIDateRangeSums(const bi_filter& given, const m4date& start, const m4date& end,
                                        int16_t valueKind, int16_t dataSet, uint8_t* notReady) {
  (void)InitBIIfNeeded(false);
  std::shared_ptr<const bi_ctx> cube = CurrentBICube();
  std::vector<m4val> out;
  if (!cube) {
    *notReady = 1;
    return out;
  }
  *notReady = 0;
  bi_filter filter = given;
  filter.FromDate = start;
  // Every period after the first starts on the first of its month, so no
  // day between the dates is left out.
  std::vector<bi_filter> periods;
  for (int guard = 0; DateComp(&filter.FromDate, &end) <= 0 && guard < 12 * 400; guard++) {
    m4date last = filter.FromDate;
    last.day = int16_t(M4DaysInMonth(last.year, last.month));
    filter.ToDate = DateComp(&last, &end) > 0 ? end : last;
    periods.push_back(filter);
    filter.FromDate = BINextMonthStart(filter.FromDate);
  }
  out.resize(periods.size());
  for (m4val& v : out) SetM4ValZero(&v);
  const bool ordinary = start.month >= 1 && start.month <= 12 && start.year > 0;
  if (!ordinary) {
    for (size_t i = 0; i < periods.size(); i++) out[i] = BISum(*cube, periods[i], valueKind, dataSet);
    return out;
  }
  if (periods.empty() || !ValidSet(dataSet)) return out;
  // One pass: a fact between the dates belongs to the period of its month.
  bi_filter whole = given;
  whole.FromDate = start;
  whole.ToDate = periods.back().ToDate;
  const int first = start.year * 12 + start.month;
  const BIFilterTest test(whole);
  for (const bi_datum& d : cube->Facts[dataSet]) {
    const m4val* v = SelectedAmount(d, valueKind);
    if (!v || !test.Passes(d)) continue;
    const int at = d.FactDate.year * 12 + d.FactDate.month - first;
    if (at < 0 || at >= int(out.size()) || DateComp(&d.FactDate, &periods[size_t(at)].FromDate) < 0 ||
        DateComp(&periods[size_t(at)].ToDate, &d.FactDate) < 0)
      continue;
    m4val r{};
    (void)AddM4Val(&out[size_t(at)], v, &r);
    out[size_t(at)] = r;
  }
  return out;
}

m4date BINextMonthStart(const m4date& from) {
  m4date next = from;
  next.day = 1;
  if (++next.month > 12) {
    next.month = 1;
    next.year++;
  }
  return next;
}

std::vector<bi_sum> GetBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                              uint8_t* notReady) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3 && gBIClientCalls.sums)
    return gBIClientCalls.sums(filter, grouping, valueKind, dataSet, notReady);
  return LocalBISums(filter, grouping, valueKind, dataSet, notReady);
}

std::vector<m4val> GetBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                      int16_t valueKind, int16_t dataSet, uint8_t* notReady) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3 && gBIClientCalls.rangeSums)
    return gBIClientCalls.rangeSums(filter, start, end, valueKind, dataSet, notReady);
  return LocalBIDateRangeSums(filter, start, end, valueKind, dataSet, notReady);
}
