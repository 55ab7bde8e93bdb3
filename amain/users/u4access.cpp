#include "users/u4access.h"

#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winfinish.h"
#include "defs/d8winhooks.h"

#include <mutex>
#include <set>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "records/m4subset.h"
#include "users/m4access.h"
#include "users/u4accessrec.h"
#include "users/u4curuser.h"
#include "users/u4pwhash.h"
#include "users/u4touchlook.h"

namespace {

std::vector<std::string> SplitCodes(const std::string& list) {
  std::vector<std::string> codes;
  std::string text = list.substr(0, 255), code;
  for (size_t i = 0; i <= text.size(); i++) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == '.' || c == ';') {
      if (!code.empty()) codes.push_back(code.substr(0, 20));
      code.clear();
    } else {
      code.push_back(c);
    }
  }
  return codes;
}

void Merge(SlotAccessRec& acc, const SlotAccessRow& row) {
  for (SlotAccessRow& have : acc.rows) {
    if (have.type == row.type && have.name == row.name) {
      have = row;
      return;
    }
  }
  acc.rows.push_back(row);
}

struct Build {
  SlotAccessRec acc;
  std::set<std::string> seen;
  bool first = true;
  bool any = false;
};

void FromGroup(Build& b, FileDesc2* reg, const std::string& code) {
  if (!b.seen.insert(code).second) return;  // ends cycles among parent groups
  record group(reg);
  hstring h;
  group.set_string("Code", h.copy_data(code.data(), int(code.size())));
  if (!m4_ReadFirstLPMain(reg, group.get_dpr(), 1, 1, nullptr, nullptr)) return;
  if (b.first) {
    b.acc = SlotAccessRec{};
    b.acc.code = code;
    ReadAccessHead(group, b.acc);
    b.first = false;
  }
  b.any = true;
  const int rows = group.count_rows();
  if (rows > 0 && group.row_field_number("AccType") >= 0) {
    row r(reg);
    for (int i = 0; i < rows; i++) {
      group.get_row(i, r);
      Merge(b.acc, AccessRowOf(r));
    }
  }
  for (const std::string& parent : SplitCodes(FieldText(group, "AccessGroup"))) FromGroup(b, reg, parent);
  // The last non-empty master window met wins; a group's own comes after
  // its parents'.
  const std::string master = FieldText(group, "MasterWindow");
  if (!master.empty()) SetMasterWindowClass(master);
}

std::mutex g_masterMutex;
std::string g_masterWindow;  // GUARDED_BY(g_masterMutex)

// Module rows of a one-function definition: its register, then the
// supporting customers and items at level 6; the calendar's modules.
void AddOneFunctionModule(SlotAccessRec& acc, const std::string& name, int16_t level, int16_t* counter) {
  auto add = [&](int16_t type, const char* what, int16_t lv) { AddOneLineToAccess(acc, (*counter)++, type, what, lv); };
  const char* reg = name == "Orders" ? "ORVc" : name == "Invoices" ? "IVVc" : name == "Quotes" ? "QTVc" : nullptr;
  if (reg) {
    add(2, reg, level);
    add(2, "CUVc", 6);
    add(2, "INVc", 6);
  } else if (name == "Calendar") {
    add(1, "modCAL", level);
    add(1, "modTASK", level);
    add(2, "ActVc", 1);
  }
}

// The one-function path: true when the user's definition exists.
bool FromOneFunction(const record& user, SlotAccessRec& acc) {
  const std::string code = FieldText(user, "OneFunction");
  FileDesc2* reg = code.empty() ? nullptr : NameToVc(gdefsp, "OneFunctionVc");
  if (!reg || reg->recLength <= 0) return false;
  record def(reg);
  SetFieldText(def, "Code", code);
  if (!m4_ReadFirstLPMain(reg, def.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(def, "Code") != code) return false;
  acc = SlotAccessRec{};
  acc.code = code;
  acc.defaultLevel = 5;
  acc.modulesClosed = true;
  int16_t counter = 0;
  AddOneLineToAccess(acc, counter++, 1, "modOneFuncMod", 1);
  const int rows = def.row_field_number("AccType") >= 0 ? def.count_rows() : 0;
  row r(reg);
  for (int i = 0; i < rows; i++) {
    def.get_row(i, r);
    const SlotAccessRow line = AccessRowOf(r);
    if (line.name.empty()) continue;
    if (line.type >= 3 && line.type <= 8) {
      AddOneLineToAccess(acc, counter++, line.type, line.name, line.level);
    } else if (line.type == 2) {
      AddOneLineToAccess(acc, counter++, 2, line.name, line.level);
      const std::string stem = line.name.size() > 2 && line.name.compare(line.name.size() - 2, 2, "Vc") == 0
                                   ? line.name.substr(0, line.name.size() - 2)
                                   : line.name;
      AddReportsFromWindowToSingleFunc(stem + "LClass", acc, &counter);
      AddReportsFromWindowToSingleFunc(stem + "DClass", acc, &counter);
    } else if (line.type == 1) {
      AddOneFunctionModule(acc, line.name, line.level, &counter);
    }
  }
  return true;
}

}  // namespace

bool BuildAccessFromGroups(SlotAccessRec& access, const std::string& groups, int16_t startLevel, bool first) {
  (void)startLevel;  // the start level is the builder's out level
  FileDesc2* reg = NameToVc(gdefsp, "AccessVc");
  if (!reg || reg->recLength <= 0) return false;
  Build b;
  b.acc = access;
  b.first = first;
  for (const std::string& code : SplitCodes(groups)) FromGroup(b, reg, code);
  access = std::move(b.acc);
  return b.any;
}

void AddOneLineToAccess(SlotAccessRec& access, int16_t rowNo, int16_t type, const std::string& name, int16_t level) {
  if (rowNo < 0) return;
  if (access.rows.size() <= size_t(rowNo)) access.rows.resize(size_t(rowNo) + 1);
  access.rows[size_t(rowNo)] = SlotAccessRow{type, name, level};
}

void AddReportsFromWindowToSingleFunc(const std::string& windowClass, SlotAccessRec& access, int16_t* counter) {
  if (!counter) return;
  r3desc* desc = WNameR3desc(windowClass.c_str(), 1, nullptr, WindowDefHooksNow().frontCompileType(), false, false);
  const std::vector<uint8_t>* block = desc ? (desc->inUse ? desc->inUse : desc->owned) : nullptr;
  if (!block || block->size() < size_t(kR4FixedSize)) return;
  const int items = WdCnt(block->data(), kR4MenuItems);
  for (int i = 0; i < items; i++) {
    const SpecMenuItem* item = GetSpecMenuItemp(block->data(), i);
    if (!item) break;
    std::string name(reinterpret_cast<const char*>(item->pTitle + 1), item->pTitle[0]);
    name = name.substr(0, name.find('_'));
    if (name.size() < 2 || name.compare(name.size() - 2, 2, "Rn") != 0) continue;
    Rp2Desc report;
    if (SysSetReportsFromrepname(hstring().copyc(name.c_str()), &report) && report.kind == kFunctionReport) {
      AddOneLineToAccess(access, *counter, 4, report.name, 8);
      ++*counter;
    }
  }
}

void SetMasterWindowClass(const std::string& windowClass) {
  std::lock_guard<std::mutex> lock(g_masterMutex);
  g_masterWindow = windowClass.substr(0, 255);
}

std::string MasterWindowClass() {
  std::lock_guard<std::mutex> lock(g_masterMutex);
  return g_masterWindow;
}

uint8_t UserHasLimitedAccess() {
  const m4_slot_id slot = GetThreadSlotno();
  return slot >= 0 ? uint8_t(SlotLimitedAccess(slot)) : 0;
}

std::shared_ptr<SlotAccessRec> GatewaySessionAccess() {
  auto access = std::make_shared<SlotAccessRec>();
  access->code = "*GATE*";
  access->defaultLevel = 5;
  access->rows.push_back({1, "modEG", 1});
  // The server refuses a session's reads of what its access closes: the
  // gateway, a client of the server, must still reach the queue it sends,
  // the accounts it fetches with, the mail it stores and the mail settings,
  // and the links of a queued mail to the files attached to it; and the
  // change-log settings every client reads at its login.
  for (const char* reg : {"EMailQueVc", "Pop3ServVc", "MailVc", "Attach2Vc", "RLinkVc", "LocalMailVc", "EmailAliasVc"})
    access->rows.push_back({2, reg, 1});
  for (const char* block : {"EmailBlock", "MailSettingsBlock", "RHistSetBlock"}) access->rows.push_back({3, block, 1});
  return access;
}

std::shared_ptr<SlotAccessRec> DoGetAccessForUser(const record& user, int16_t* levelOut) {
  const int16_t level = (HasField(user, "StartLevel") && user.get_integer("StartLevel") == 1) ? 5 : 1;
  auto access = std::make_shared<SlotAccessRec>();
  if (!FromOneFunction(user, *access) && !BuildAccessFromGroups(*access, FieldText(user, "AccessGroup"), level, true)) {
    // No group found: only the start level applies.
    access->defaultLevel = level;
  }
  if (levelOut) *levelOut = level;
  return access;
}

int16_t ARFuncAccess(const SlotAccessRec* access, int16_t type, const std::string& name, int16_t defaultLevel) {
  if (!access) return 1;
  const SlotAccessRow* any = nullptr;
  for (const SlotAccessRow& row : access->rows) {
    if (row.type != type) continue;
    if (row.name == name) return row.level;
    if (row.name.empty()) any = &row;
  }
  if (any) return any->level;
  if (type == 1 && access->modulesClosed) return 5;
  return defaultLevel;
}

bool AccBlockedTest(const SlotAccessRec* access, const std::string& account) {
  if (!access || access->blockAccs.empty() || account.empty()) return false;
  hstring a, list;
  a.copy_data(account.data(), int(account.size()));
  list.copy_data(access->blockAccs.data(), int(access->blockAccs.size()));
  return AccInRange(a, list);
}

int16_t RegisterLevelOf(const SlotAccessRec* access, const char* registerName) {
  if (!access) return 1;
  const std::string name = registerName ? registerName : "";
  // A user of no group (no code) has what the default level gives. The
  // server refuses a session's requests on a register only at level 5, so
  // a level that would only read these two closes them.
  if (!access->code.empty() && (name == "AccessVc" || name == "UserVc")) {
    int16_t level = 5;
    for (const SlotAccessRow& row : access->rows)
      if (row.type == 2 && row.name == name) level = row.level;
    return level == 1 ? 1 : 5;
  }
  return ARFuncAccess(access, 2, name, access->defaultLevel);
}

int16_t CurrentSlotRegisterAccess(const char* registerName) {
  const auto access = SlotAccess(GetThreadSlotno());
  return RegisterLevelOf(access.get(), registerName);
}

int16_t CurrentSlotModuleAccess(const char* moduleCode) {
  const auto access = SlotAccess(GetThreadSlotno());
  if (!access) return 1;
  return ARFuncAccess(access.get(), 1, moduleCode ? moduleCode : "", access->defaultLevel);
}

bool SlotUserCanAction(m4_slot_id slot, const char* action, bool allowUnlisted) {
  const auto access = SlotAccess(slot);
  if (!access) return allowUnlisted;
  return ARFuncAccess(access.get(), 9, action ? action : "", allowUnlisted ? 1 : 5) != 5;
}

bool LoggedInSlotCanAction(m4_slot_id slot, const char* action) {
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return false;
  return !SlotAccess(slot) || SlotUserCanAction(slot, action, false);
}

bool UserCan_Report(const std::string& first, const std::string& second) {
  // The report is named by the second name; a row naming the first one
  // answers when the second is empty.
  const std::string& name = second.empty() ? first : second;
  const m4_slot_id slot = GetThreadSlotno();
  if (slot >= 0) return ARFuncAccess(SlotAccess(slot).get(), 4, name, 1) != 5;
  if (GetThreadSendLevel() >= 2) return false;
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || users->recLength <= 0) return true;
  record user(users);
  if (!GetCurUser(user)) return true;  // nobody logged in: no rule applies
  int16_t level = 1;
  const auto access = DoGetAccessForUser(user, &level);
  return ARFuncAccess(access.get(), 4, name, 1) != 5;
}

bool UserCan_Action(const std::string& action, bool allowUnlisted) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot >= 0 && SlotUsage(slot) != kSlotFree) return SlotUserCanAction(slot, action.c_str(), allowUnlisted);
  if (GetThreadSendLevel() >= 2) return false;
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || users->recLength <= 0) return false;
  record user(users);
  if (!GetCurUser(user)) return false;
  int16_t level = 1;
  const auto access = DoGetAccessForUser(user, &level);
  return ARFuncAccess(access.get(), 9, action, allowUnlisted ? 1 : 5) != 5;
}

namespace {

// The text of the field at the image offset (its declared field).
std::string FieldAtOffset(FileDesc2* reg, void* image, int32_t fo) {
  const FieldDesc* field = FieldFoDesc(reg, fo);
  if (!field || field->name[0] == 0) return std::string();
  const std::string name(reinterpret_cast<const char*>(field->name + 1), field->name[0]);
  const record view(reg, image, nullptr);
  std::string text = FieldText(view, name.c_str());
  return text;
}

}  // namespace

bool UserCanViewRecord(FileDesc2* reg, void* image) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !reg || !image) return true;
  const int16_t limited = SlotLimitedAccess(slot);
  if (limited == 0) return true;
  bool visible = true;
  const std::string group = SlotSalesGroup(slot);
  if (!group.empty() && limited == 2 && RegHasGroupSubset(reg)) {
    if (FieldAtOffset(reg, image, reg->groupFo) == group) return true;
    visible = false;
  }
  const std::string user = SlotUser(slot);
  if (!user.empty()) {
    if (!RegHasUserSubset(reg)) return true;
    return FieldAtOffset(reg, image, reg->userFo) == user;
  }
  return visible;
}
