#include "users/u4access.h"

#include <set>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4subset.h"
#include "startup/m4global.h"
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
}

}  // namespace

std::shared_ptr<SlotAccessRec> DoGetAccessForUser(const record& user, int16_t* levelOut) {
  Build b;
  if (FileDesc2* reg = NameToVc(ggp, "AccessVc"); reg && reg->recLength > 0)
    for (const std::string& code : SplitCodes(FieldText(user, "AccessGroup"))) FromGroup(b, reg, code);
  if (levelOut) *levelOut = (HasField(user, "StartLevel") && user.get_integer("StartLevel") == 1) ? 5 : 1;
  return std::make_shared<SlotAccessRec>(b.acc);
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

int16_t CurrentSlotRegisterAccess(const char* registerName) {
  const auto access = SlotAccess(GetThreadSlotno());
  if (!access) return 1;
  return ARFuncAccess(access.get(), 2, registerName ? registerName : "", access->defaultLevel);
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
  FileDesc2* users = NameToVc(ggp, "UserVc");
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
  FileDesc2* users = NameToVc(ggp, "UserVc");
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
