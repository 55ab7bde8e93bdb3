// Balance and turnover look-ups: the balance records a customer, an item
// or a balance record leads to, and the running total or movement of one
// figure in them.
#include <strings.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "accounting/a4balance.h"
#include "accounting/a4balance_int.h"
#include "accounting/a4serial.h"
#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "vm/m4routines.h"

namespace {

using balance::KeyValues;
using balance::Text;

constexpr const char* kAll = ";;;";

std::string OrAll(const std::string& text) { return text.empty() ? kAll : text; }

// Whether the item's balances are kept per variety (FindItemVAR).
bool HasVarieties(const std::string& code) {
  if (code.empty()) return false;
  hstring text;
  text.copy_data(code.data(), int(code.size()));
  unsigned char p[256];
  text.topstr(reinterpret_cast<char*>(p), 255);
  return FindItemVAR(p, nullptr, nullptr);
}

// The scripts' answer whether a balance record's item code belongs to the
// item; false when the routine is not defined.
bool TestArtCodeMatch(const std::string& code, const std::string& artCode) {
  if (!QslRoutineDefined("TestArtCodeMatch")) return false;
  hstring a, b;
  bool match = false;
  if (!QslCallByName("TestArtCodeMatch",
                     {QslArg::Number(0), QslArg::Text(a.copy_data(code.data(), int(code.size()))),
                      QslArg::Text(b.copy_data(artCode.data(), int(artCode.size())))},
                     &match))
    return false;
  return match;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// One look-up of a route: the balance register, the key values of its
// image and either a single read on `single` leading key fields or a run
// on `run` fields (in the order of runKey when given) while `holds`
// accepts each record.
struct LookUp {
  LookUp(const char* t, KeyValues k, int s) : target(t), keys(std::move(k)), single(s) {}
  const char* target;
  KeyValues keys;
  int single = 0;
  int run = 0;
  const char* runKey = nullptr;
  std::function<bool(FileDesc2*, const void*)> holds;
};

// The value of the record for the figure: a total at a month or a movement.
using ValueOf = std::function<bool(FileDesc2* reg, void* image, m4val* out)>;

void RunLookUp(const LookUp& look, const ValueOf& value, m4val* result) {
  FileDesc2* reg = NameToVc(gdefsp, look.target);
  if (!reg || reg->recLength <= 0) return;
  record image(reg);
  balance::SetKeys(image, look.keys);
  m4val v{};
  if (look.run == 0) {
    if (m4_ReadFirstLPMain(reg, image.get_dpr(), look.single, kIxExact, nullptr, nullptr) &&
        value(reg, image.get_dpr(), &v))
      *result = v;
    return;
  }
  int32_t position = -1, positionRecid = -1;
  for (;;) {
    const bool found = look.runKey
                           ? m4_LoopCKey(reg, look.runKey, image.get_dpr(), look.run, true, &position, &positionRecid)
                           : m4_LoopMain(reg, image.get_dpr(), look.run, true, &position, &positionRecid);
    if (!found || !look.holds(reg, image.get_dpr())) return;
    if (value(reg, image.get_dpr(), &v)) (void)AddM4Val(result, &v, result);
  }
}

// Whether a field of the found record equals the value.
std::function<bool(FileDesc2*, const void*)> Equal(std::vector<std::pair<const char*, std::string>> fields) {
  return [fields](FileDesc2* reg, const void* image) {
    for (const auto& [field, value] : fields)
      if (Text(reg, image, field) != value) return false;
    return true;
  };
}

// The look-ups balances and turnovers share: a customer's own and vendor
// records, a user's and an object balance's. A customer's come in that
// order.
void AddSharedLookUps(FileDesc2* reg, const void* image, std::vector<LookUp>& out) {
  const std::string src = reg->cname;
  auto t = [&](const char* field) { return Text(reg, image, field); };
  if (src == "CUVc") {
    out.push_back({"CSVc", {{"CustCode", t("Code")}, {"BranchID", kAll}, {"Class", kAll}}, 3});
    out.push_back({"VSVc", {{"VECode", t("Code")}}, 1});
  }
  if (src == "USVc") out.push_back({"USVc", {{"UserCode", t("UserCode")}}, 1});
  if (src == "ObjBalVc") out.push_back({"ObjBalVc", {{"AccNumber", t("AccNumber")}, {"Object", t("Object")}}, 2});
}

// A user's record of an item; for an item kept per variety, a run over
// the user's records whose item code `matches` (the item, the record's
// code) accepts.
LookUp UserItemLookUp(FileDesc2* reg, const void* image, bool (*matches)(const std::string&, const std::string&)) {
  const std::string code = Text(reg, image, "ArtCode");
  LookUp look{"IUSVc", {{"ArtCode", code}, {"UserCode", Text(reg, image, "UserCode")}}, 2};
  if (HasVarieties(code)) {
    look.run = 2;
    look.holds = [code, matches](FileDesc2* r, const void* i) { return matches(code, Text(r, i, "ArtCode")); };
  }
  return look;
}

std::vector<LookUp> BalanceLookUps(FileDesc2* reg, const void* image) {
  std::vector<LookUp> out;
  const std::string src = reg->cname;
  auto t = [&](const char* field) { return Text(reg, image, field); };
  AddSharedLookUps(reg, image, out);
  if (src == "CSVc")
    out.push_back({"CSVc",
                   {{"CustCode", t("CustCode")}, {"BranchID", OrAll(t("BranchID"))}, {"Class", OrAll(t("Class"))},
                    {"CurncyCode", t("CurncyCode")}},
                   4});
  if (src == "INVc") {
    const std::string code = t("Code");
    LookUp look{"STVc", {{"ArtCode", code}, {"BranchID", kAll}, {"Class", kAll}}, 3};
    if (HasVarieties(code)) {
      look.run = 3;
      look.holds = [code](FileDesc2* r, const void* i) {
        return TestArtCodeMatch(code, Text(r, i, "ArtCode")) && Text(r, i, "BranchID") == kAll &&
               Text(r, i, "Class") == kAll;
      };
    }
    out.push_back(look);
  }
  if (src == "STVc") {
    const std::string code = t("ArtCode"), branch = OrAll(t("BranchID")), klass = OrAll(t("Class")),
                      variety = t("Variety");
    LookUp look{"STVc", {{"ArtCode", code}, {"BranchID", branch}, {"Class", klass}, {"Variety", variety}}, 3};
    if (HasVarieties(code)) {
      look.run = 4;
      look.holds = [=](FileDesc2* r, const void* i) {
        return TestArtCodeMatch(code, Text(r, i, "ArtCode")) && Text(r, i, "BranchID") == branch &&
               Text(r, i, "Class") == klass && (variety.empty() || Text(r, i, "Variety") == variety);
      };
    }
    out.push_back(look);
  }
  if (src == "VSVc") out.push_back({"VSVc", {{"VECode", t("VECode")}, {"CurncyCode", t("CurncyCode")}}, 2});
  if (src == "IUSVc") out.push_back(UserItemLookUp(reg, image, TestArtCodeMatch));
  if (src == "ICSVc") {
    const std::string code = t("ArtCode"), cust = t("CustCode"), branch = OrAll(t("BranchID")),
                      klass = OrAll(t("Class")), variety = t("Variety");
    LookUp look{"ICSVc", {{"ArtCode", code}, {"CustCode", cust}, {"BranchID", branch}, {"Class", klass}}, 4};
    if (HasVarieties(code)) {
      look.keys.push_back({"Variety", variety});
      look.run = 5;
      auto same = Equal({{"CustCode", cust}, {"ArtCode", code}, {"BranchID", branch}, {"Class", klass}});
      look.holds = [=](FileDesc2* r, const void* i) {
        return same(r, i) && (variety.empty() || Text(r, i, "Variety") == variety);
      };
    }
    out.push_back(look);
  }
  return out;
}

std::vector<LookUp> TurnoverLookUps(FileDesc2* reg, const void* image) {
  std::vector<LookUp> out;
  const std::string src = reg->cname;
  auto t = [&](const char* field) { return Text(reg, image, field); };
  AddSharedLookUps(reg, image, out);
  if (src == "CSVc")
    out.push_back(
        {"CSVc", {{"CustCode", t("CustCode")}, {"BranchID", OrAll(t("BranchID"))}, {"Class", OrAll(t("Class"))}}, 3});
  // An item kept per variety: the code split into the item and the
  // variety after it (the scripts' "ReadFirstItem"), and the run over the
  // item's records, of that variety alone when one was split off.
  auto varietyRun = [](const std::string& art, const std::string& variety, KeyValues same) {
    same.insert(same.begin(), {"ArtCode", art});
    if (!variety.empty()) same.push_back({"Variety", variety});
    return Equal(same);
  };
  if (src == "INVc") {
    const std::string code = t("Code");
    LookUp look{"STVc", {{"ArtCode", code}}, 1};
    if (HasVarieties(code)) {
      const auto [art, variety] = balance::SplitItem(code);
      look.keys = {{"ArtCode", art}, {"Variety", variety}};
      look.run = 2;
      look.runKey = "ArtCodeVariety";
      look.holds = varietyRun(art, variety, {});
    }
    out.push_back(look);
  }
  if (src == "STVc") {
    const std::string code = t("ArtCode"), branch = OrAll(t("BranchID")), klass = OrAll(t("Class"));
    LookUp look{"STVc", {{"ArtCode", code}, {"BranchID", branch}, {"Class", klass}}, 3};
    if (HasVarieties(code)) {
      const auto [art, variety] = balance::SplitItem(code);
      look.keys = {{"ArtCode", art}, {"BranchID", branch}, {"Class", klass}, {"Variety", variety}};
      look.run = 4;
      look.holds = varietyRun(art, variety, {{"BranchID", branch}, {"Class", klass}});
    }
    out.push_back(look);
  }
  if (src == "IUSVc") {
    auto itemHead = [](const std::string& code, const std::string& artCode) { return StartsWith(artCode, code); };
    out.push_back(UserItemLookUp(reg, image, itemHead));
  }
  if (src == "ICSVc") {
    const std::string code = t("ArtCode"), branch = OrAll(t("BranchID")), klass = OrAll(t("Class"));
    LookUp look{"ICSVc",
                {{"ArtCode", code}, {"CustCode", t("CustCode")}, {"BranchID", branch}, {"Class", klass}},
                4};
    if (HasVarieties(code)) {
      look.run = 4;
      auto same = Equal({{"BranchID", branch}, {"Class", klass}});
      look.holds = [=](FileDesc2* r, const void* i) { return same(r, i) && StartsWith(Text(r, i, "ArtCode"), code); };
    }
    out.push_back(look);
  }
  return out;
}

// The look-ups of a balance do not answer "salesinclvat" for items.
bool BalanceAnswers(const char* target, const std::string& name) {
  const bool item = std::strcmp(target, "STVc") == 0 || std::strcmp(target, "IUSVc") == 0 ||
                    std::strcmp(target, "ICSVc") == 0;
  return !(item && strcasecmp(name.c_str(), "salesinclvat") == 0);
}

// Runs each look-up whose register keeps the figure `name` (and, for a
// balance, answers it); `figure` reads a found record's matrix (null when
// it has none) at the register's values a month and the figure's slot.
void RunLookUps(const std::vector<LookUp>& looks, const std::string& name, bool isBalance,
                const std::function<m4val(handle_dummy_struct*, int, int)>& figure, m4val* result) {
  for (const LookUp& look : looks) {
    const int slot = balance::SlotOf(look.target, name);
    if (slot < 0 || (isBalance && !BalanceAnswers(look.target, name))) continue;
    const int perMonth = balance::PerMonth(look.target);
    RunLookUp(look,
              [&](FileDesc2* r, void* i, m4val* out) {
                handle_dummy_struct** matrix = balance::MatrixOf(r, i);
                *out = figure(matrix ? *matrix : nullptr, perMonth, slot);
                return true;
              },
              result);
  }
}

}  // namespace

m4val FindBalance(FileDesc2* reg, const void* image, const std::string& name, const m4date& date) {
  m4val result{};
  if (!reg || !image) return result;
  const int16_t month = BalanceMonth(date);
  RunLookUps(BalanceLookUps(reg, image), name, true,
             [&](handle_dummy_struct* matrix, int perMonth, int slot) {
               return BalanceAt(matrix, perMonth, slot, month);
             },
             &result);
  return result;
}

m4val FindTurnover(FileDesc2* reg, const void* image, const std::string& name, const m4date& from, const m4date& to) {
  m4val result{};
  if (!reg || !image) return result;
  const int16_t first = BalanceMonth(from), last = BalanceMonth(to);
  RunLookUps(TurnoverLookUps(reg, image), name, false,
             [&](handle_dummy_struct* matrix, int perMonth, int slot) {
               return GetTurnover(matrix, perMonth, slot, first, last);
             },
             &result);
  return result;
}
