// The balance matrix and posting into the balance registers.
#include "accounting/a4balance.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "accounting/a4balance_int.h"
#include "accounting/a4serial.h"
#include "base/m4thread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "base/m4area.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "server/s4reception.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

const char* const kCustomerSlots[] = {"salesexclvat", "salesinclvat", "paidvalue", "grossprofit", "balance",
                                      "priceexcldiscount"};
const char* const kItemSlots[] = {"quant", "salesexclvat", "grossprofit", "salesinclvat"};
const char* const kVendorSlots[] = {"vesalesinclvat", "vesalesexclvat", "vepaidvalue", "vebalance"};
const char* const kItemUserSlots[] = {"quant", "salesexclvat", "grossprofit", "price", "salesinclvat"};
const char* const kObjectSlots[] = {"transdebit", "simdebit", "transcredit", "simcredit", "transdebit2",
                                    "transcredit2", "debquant", "credquant"};

struct BalanceKind {
  const char* reg;
  int perMonth;
  const char* const* slots;
};
const BalanceKind kKinds[] = {
    {"CSVc", 6, kCustomerSlots}, {"USVc", 6, kCustomerSlots}, {"STVc", 4, kItemSlots},
    {"VSVc", 4, kVendorSlots},   {"IUSVc", 5, kItemUserSlots}, {"ICSVc", 5, kItemUserSlots},
    {"ObjBalVc", 8, kObjectSlots},
};

int CellCount(const handle_dummy_struct* h) {
  const int32_t size = h ? m4blocksize(h) : 0;
  return size > kStatMatHead ? (size - kStatMatHead) / kStatMatCell : 0;
}

m4val* Cell(handle_dummy_struct* h, int i) {
  return reinterpret_cast<m4val*>(reinterpret_cast<char*>(h) + kStatMatHead + i * kStatMatCell);
}
const m4val* Cell(const handle_dummy_struct* h, int i) {
  return reinterpret_cast<const m4val*>(reinterpret_cast<const char*>(h) + kStatMatHead + i * kStatMatCell);
}

int16_t StartMonth(const handle_dummy_struct* h) {
  int16_t start;
  std::memcpy(&start, h, 2);
  return start;
}
void SetStartMonth(handle_dummy_struct* h, int16_t month) { std::memcpy(h, &month, 2); }

bool FitsIndex(int64_t i) { return i >= -32768 && i <= 32766; }

}  // namespace

int16_t BalanceMonth(const m4date& date) {
  if (date.year == 0) return 0;
  return int16_t(int(date.year) * 12 + date.month - 23761);
}

bool AddBalance(handle_dummy_struct** matrix, int n, int slot, int16_t month, const m4val& amount) {
  if (n <= 0 || slot < 0 || slot >= n) return false;
  handle_dummy_struct*& h = *matrix;
  int64_t i;
  if (CellCount(h) == 0) {
    if (!HM2SetSize(&h, kStatMatHead)) return false;
    std::memset(h, 0, kStatMatHead);
    SetStartMonth(h, month);
    i = slot;
  } else {
    i = int64_t(n) * (int64_t(month) - StartMonth(h)) + slot;
  }
  if (!FitsIndex(i) || !FitsIndex(int64_t(CellCount(h)) - i)) {
    LogCText("balance: month too far from the matrix's start month, nothing posted", kVerbSilent, nullptr);
    return false;
  }
  if (i < 0) {
    // Widen at the front: the new months read zero for the slots that
    // already run from the old start month, blank for the others.
    const int count = CellCount(h);
    std::vector<bool> active(size_t(n), false);
    for (int j = 0; j < n && j < count; j++) active[size_t(j)] = !M4ValBlankTest(Cell(h, j));
    const int k = int(-int64_t(n) * (int64_t(month) - StartMonth(h)));
    if (!HM2SetSize(&h, kStatMatHead + (count + k) * kStatMatCell)) return false;
    std::memmove(Cell(h, k), Cell(h, 0), size_t(count) * kStatMatCell);
    for (int c = 0; c < k; c++) {
      if (active[size_t(c % n)]) SetM4ValZero(Cell(h, c));
      else SetM4ValBlank(Cell(h, c));
    }
    SetStartMonth(h, month);
    i = slot;
  }
  const int at = int(i);
  if (at >= CellCount(h)) {
    const int old = CellCount(h);
    if (!HM2SetSize(&h, kStatMatHead + (at + 1) * kStatMatCell)) return false;
    for (int c = old; c <= at; c++) SetM4ValBlank(Cell(h, c));
  }
  if (M4ValBlankTest(Cell(h, at))) {
    // Carry the running total forward to this month.
    int from = at - n;
    while (from >= 0 && M4ValBlankTest(Cell(h, from))) from -= n;
    m4val carried{};
    if (from >= 0) carried = *Cell(h, from);
    for (int c = from >= 0 ? from + n : at % n; c <= at; c += n) *Cell(h, c) = carried;
  }
  for (int c = at; c < CellCount(h) && !M4ValBlankTest(Cell(h, c)); c += n) (void)AddM4Val(Cell(h, c), &amount, Cell(h, c));
  return true;
}

m4val BalanceAt(const handle_dummy_struct* h, int n, int slot, int16_t month) {
  m4val total{};
  const int count = CellCount(h);
  if (count == 0 || n <= 0) return total;
  for (int64_t i = int64_t(n) * (int64_t(month) - StartMonth(h)) + slot; i >= 0; i -= n) {
    if (i < count && !M4ValBlankTest(Cell(h, int(i)))) return *Cell(h, int(i));
  }
  return total;
}

m4val GetTurnover(const handle_dummy_struct* h, int n, int slot, int16_t from, int16_t to) {
  const m4val end = BalanceAt(h, n, slot, to);
  const m4val before = BalanceAt(h, n, slot, int16_t(from - 1));
  m4val result{};
  (void)SubM4Val(&end, &before, &result);
  return result;
}

// ---- Shared with the look-ups ----

namespace balance {

int SlotOf(const char* reg, const std::string& name) {
  for (const BalanceKind& kind : kKinds) {
    if (std::strcmp(kind.reg, reg) != 0) continue;
    for (int s = 0; s < kind.perMonth; s++)
      if (strcasecmp(kind.slots[s], name.c_str()) == 0) return s;
  }
  return -1;
}

int PerMonth(const char* reg) {
  for (const BalanceKind& kind : kKinds)
    if (std::strcmp(kind.reg, reg) == 0) return kind.perMonth;
  return 0;
}

handle_dummy_struct** MatrixOf(FileDesc2* reg, void* image) {
  const FieldDesc* fields = FileFields(reg);
  if (!fields || !image) return nullptr;
  for (int f = 0; f < reg->fieldCount; f++)
    if (BaseType(fields[f].type) == M4StatMat)
      return reinterpret_cast<handle_dummy_struct**>(static_cast<char*>(image) + fields[f].fo);
  return nullptr;
}

std::string Text(const FileDesc2* reg, const void* image, const char* field) {
  if (!reg || !image || !FieldNameDescC(reg, field)) return std::string();
  const record view(const_cast<FileDesc2*>(reg), const_cast<void*>(image), nullptr);
  hstring text;
  view.get_string(field, text);
  std::string out = text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
  const_cast<record&>(view).abandon();
  return out;
}

// An item code given to posting may carry a variety after the item's own
// code: the scripts' item look-up ("ReadFirstItem") finds the item, and
// the bytes of the given code past the item's code are the variety.
std::pair<std::string, std::string> SplitItem(const std::string& code) {
  FileDesc2* items = NameToVc(gdefsp, "INVc");
  if (!items || items->recLength <= 0 || code.empty()) return {code, ""};
  record item(items);
  hstring text;
  text.copy_data(code.data(), int(code.size()));
  unsigned char p[256];
  text.topstr(reinterpret_cast<char*>(p), 255);
  if (!ReadFirstItem(p, item.get_dpr(), false, false)) return {code, ""};
  const std::string found = balance::Text(items, item.get_dpr(), "Code");
  if (found == code || found.size() > code.size()) return {code, ""};
  return {found, code.substr(found.size())};
}

void SetText(record& r, const char* field, const std::string& value) {
  if (!FieldNameDescC(r.get_fnr(), field)) return;
  hstring text;
  r.set_string(field, text.copy_data(value.data(), int(value.size())));
}

void SetKeys(record& r, const KeyValues& keys) {
  for (const auto& [field, value] : keys) SetText(r, field, value);
}

}  // namespace balance

// ---- Posting ----

namespace {

using balance::KeyValues;

constexpr const char* kAll = ";;;";

// One balance record a route posts to: its key values and the number of
// leading main-key fields its read compares.
struct Target {
  KeyValues keys;
  int readOn = 1;
};

struct Prepared {
  record image;
  record asRead;
  bool found = false;
};

// The branch and class records of rows 2, 4 and 9, then the total record.
void BranchClassTargets(const KeyValues& head, const std::string& branch, const std::string& klass,
                        const KeyValues& tail, int readOn, int totalReadOn, std::vector<Target>* out) {
  auto with = [&](const std::string& b, const std::string& c) {
    KeyValues keys = head;
    keys.push_back({"BranchID", b});
    keys.push_back({"Class", c});
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  if (!branch.empty() && !klass.empty()) out->push_back({with(branch, klass), readOn});
  if (!branch.empty()) out->push_back({with(branch, kAll), readOn});
  if (!klass.empty()) out->push_back({with(kAll, klass), readOn});
  out->push_back({with(kAll, kAll), totalReadOn});
}

struct Route {
  const char* target;
  std::vector<Target> records;
};

// The routes the source record leads to, in table order.
std::vector<Route> PostingRoutes(FileDesc2* reg, const void* image) {
  using balance::Text;
  std::vector<Route> routes;
  const std::string src = reg->cname;
  auto vendor = [&](const std::string& code) {
    const std::string currency = Text(reg, image, "CurncyCode");
    Route r{"VSVc", {}};
    if (!currency.empty()) r.records.push_back({{{"VECode", code}, {"CurncyCode", currency}}, 2});
    else r.records.push_back({{{"VECode", code}}, 1});
    return r;
  };
  if (src == "CUVc") {
    routes.push_back({"CSVc", {{{{"CustCode", Text(reg, image, "Code")}, {"BranchID", kAll}, {"Class", kAll}}, 3}}});
  } else if (src == "CSVc") {
    const std::string cust = Text(reg, image, "CustCode"), currency = Text(reg, image, "CurncyCode");
    Route r{"CSVc", {}};
    if (!currency.empty()) {
      r.records.push_back({{{"CustCode", cust}, {"BranchID", kAll}, {"Class", kAll}, {"CurncyCode", currency}}, 4});
    } else {
      BranchClassTargets({{"CustCode", cust}}, Text(reg, image, "BranchID"), Text(reg, image, "Class"),
                         {{"CurncyCode", ""}}, 3, 4, &r.records);
    }
    routes.push_back(r);
  } else if (src == "INVc") {
    const auto [art, variety] = balance::SplitItem(Text(reg, image, "Code"));
    routes.push_back(
        {"STVc", {{{{"ArtCode", art}, {"BranchID", kAll}, {"Class", kAll}, {"Variety", variety}}, 4}}});
  } else if (src == "STVc") {
    const auto [art, variety] = balance::SplitItem(Text(reg, image, "ArtCode"));
    Route r{"STVc", {}};
    BranchClassTargets({{"ArtCode", art}, {"Variety", variety}}, Text(reg, image, "BranchID"),
                       Text(reg, image, "Class"), {}, 3, 4, &r.records);
    routes.push_back(r);
  }
  if (src == "CUVc") routes.push_back(vendor(Text(reg, image, "Code")));
  if (src == "VSVc") routes.push_back(vendor(Text(reg, image, "VECode")));
  if (src == "USVc") routes.push_back({"USVc", {{{{"UserCode", Text(reg, image, "UserCode")}}, 1}}});
  if (src == "IUSVc")
    routes.push_back(
        {"IUSVc", {{{{"ArtCode", Text(reg, image, "ArtCode")}, {"UserCode", Text(reg, image, "UserCode")}}, 2}}});
  if (src == "ICSVc") {
    const auto [art, variety] = balance::SplitItem(Text(reg, image, "ArtCode"));
    Route r{"ICSVc", {}};
    BranchClassTargets({{"ArtCode", art}, {"CustCode", Text(reg, image, "CustCode")}, {"Variety", variety}},
                       Text(reg, image, "BranchID"), Text(reg, image, "Class"), {}, 5, 5, &r.records);
    routes.push_back(r);
  }
  if (src == "ObjBalVc")
    routes.push_back(
        {"ObjBalVc", {{{{"AccNumber", Text(reg, image, "AccNumber")}, {"Object", Text(reg, image, "Object")}}, 2}}});
  return routes;
}

void Prepare(FileDesc2* target, const Target& t, Prepared* p) {
  p->image = record(target);
  if (std::strcmp(target->cname, "ObjBalVc") == 0) {
    hstring account, object;
    const std::string a = t.keys.size() > 0 ? t.keys[0].second : std::string();
    const std::string o = t.keys.size() > 1 ? t.keys[1].second : std::string();
    account.copy_data(a.data(), int(a.size()));
    object.copy_data(o.data(), int(o.size()));
    p->found = GetObjBal(account, object, p->image.get_dpr());
  } else {
    balance::SetKeys(p->image, t.keys);
    p->found = m4_ReadFirstLPMain(target, p->image.get_dpr(), t.readOn, kIxExact, nullptr, nullptr);
    if (!p->found) {
      // A new record: cleared, with its key and an empty matrix.
      p->image.clear();
      balance::SetKeys(p->image, t.keys);
    }
  }
  p->asRead = record(target);
  p->asRead.copy(p->image);
}

// One lock per balance register and company, held by a posting from the
// read of its records to their save: two sessions posting to one record
// at once would otherwise both add to the same stored total and one
// amount would be lost.
std::mutex& PostingLock(const FileDesc2* target) {
  static std::mutex mapLock;
  static std::map<std::pair<int, std::string>, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> guard(mapLock);
  auto& slot = locks[{GetThreadCompno(), target->cname}];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The balance registers a source register's routes post to, in route
// order (empty: a register without a route).
std::vector<const char*> TargetsOf(const char* src) {
  const std::string s = src;
  if (s == "CUVc") return {"CSVc", "VSVc"};
  if (s == "CSVc") return {"CSVc"};
  if (s == "INVc" || s == "STVc") return {"STVc"};
  for (const char* own : {"VSVc", "USVc", "IUSVc", "ICSVc", "ObjBalVc"})
    if (s == own) return {own};
  return {};
}

void LogPosting(const std::string& text) { LogCText(("balance posting: " + text).c_str(), kVerbSilent, nullptr); }

// A client's posting runs at its server as one request, read to save under
// the server's posting lock: read and saved here by two requests, two
// clients posting to one record at once would each save their own sum and
// one amount would be lost. True when the server took the request (posted,
// refused or not answering: a posting that may have been applied is never
// sent twice); false when the server does not know it (an empty answer),
// and the posting then goes the old way.
bool PostAtServer(FileDesc2* reg, const void* image, const m4date& date, const BalancePair (&pairs)[6]) {
  m4area* body = NewM4Area();
  ROSendCStr(body, reg->cname);
  ROSendPost(body, reg, const_cast<void*>(image));
  ROSendDate(body, &date);
  for (const BalancePair& pair : pairs) {
    ROSendCStr(body, pair.name.c_str());
    ROSendVal(body, &pair.amount);
  }
  StartMessage();
  handle_dummy_struct* answer = nullptr;
  mem_reader reader;
  const bool sent = SendM4Message(mpAddBalance, body, &answer, &reader);
  bool known = true;
  if (!sent) {
    LogPosting(std::string("the server did not answer a posting from ") + reg->cname + ", it may be missing");
  } else if (reader.length <= 0) {
    known = false;
  } else if (reader.get_bool() == 0 || !reader.complete()) {
    LogPosting(std::string("the server refused a posting from ") + reg->cname);
  }
  (void)EndMessage(reader);
  if (answer) m4free(answer);
  FreeM4Area(body);
  return known;
}

}  // namespace

int16_t ServeAddBalance(mem_reader& in, m4area* out) {
  char name[256];
  in.get_cstring(name, 255);
  FileDesc2* reg = in.failed ? nullptr : NameToVc(gdefsp, name);
  if (!reg || reg->recLength <= 0) {
    LogPosting(std::string("a client named no register of this database: ") + (in.failed ? "" : name));
    return kStatusNotAllowed;
  }
  if (RequestAccessRefused(reg->cname, false)) return kStatusNotAllowed;
  for (const char* target : TargetsOf(reg->cname))
    if (RequestAccessRefused(target, false)) return kStatusNotAllowed;
  record source(reg);
  m4date date{};
  BalancePair pairs[6];
  if (in.get_post(reg, source.get_dpr(), 1)) {
    in.get_date(&date);
    for (BalancePair& pair : pairs) {
      in.get_cstring(name, 255);
      pair.name = name;
      in.get_val(&pair.amount);
    }
  }
  if (!in.complete()) {
    LogPosting(std::string("a client's posting from ") + reg->cname + " does not decode, nothing posted");
    return kStatusNotAllowed;
  }
  QSLAddBalance(reg, source.get_dpr(), date, pairs);
  ROSendBool(out, 1);
  return kStatusOK;
}

bool GetObjBal(const hstring& account, const hstring& object, void* image) {
  FileDesc2* reg = NameToVc(gdefsp, "ObjBalVc");
  if (!reg || reg->recLength <= 0 || !image) return false;
  record view(reg, image, nullptr);
  view.set_string("AccNumber", account);
  view.set_string("Object", object);
  const bool found = m4_ReadFirstLPMain(reg, image, 2, kIxExact, nullptr, nullptr);
  if (!found) {
    // The failed read cleared the image: a new record with an empty matrix.
    view.set_string("AccNumber", account);
    view.set_string("Object", object);
  }
  view.abandon();
  return found;
}

void QSLAddBalance(FileDesc2* reg, const void* image, const m4date& date, const BalancePair (&pairs)[6]) {
  if (!reg || !image || date.year == 0 || gbasep->cmd.noAddBalance) return;
  if (!TargetsOf(reg->cname).empty() && IsRemoteRegister(reg) && PostAtServer(reg, image, date, pairs)) return;
  m4date posted = date;
  if (posted.year <= 1979) posted.year = 1980;
  const int16_t month = BalanceMonth(posted);
  for (const Route& route : PostingRoutes(reg, image)) {
    FileDesc2* target = NameToVc(gdefsp, route.target);
    if (!target || target->recLength <= 0) continue;
    const int perMonth = balance::PerMonth(route.target);
    std::unique_lock<std::mutex> posting(PostingLock(target), std::defer_lock);
    std::vector<Prepared> prepared;
    for (const BalancePair& pair : pairs) {
      const int slot = balance::SlotOf(route.target, pair.name);
      if (slot < 0 || M4ValZeroTest(&pair.amount)) continue;
      if (prepared.empty()) {
        posting.lock();
        prepared.resize(route.records.size());
        for (size_t k = 0; k < route.records.size(); k++) Prepare(target, route.records[k], &prepared[k]);
      }
      for (Prepared& p : prepared)
        if (handle_dummy_struct** matrix = balance::MatrixOf(target, p.image.get_dpr()))
          (void)AddBalance(matrix, perMonth, slot, month, pair.amount);
    }
    for (Prepared& p : prepared) (void)m4_SavePost(target, p.asRead.get_dpr(), p.image.get_dpr(), p.found);
  }
}
