#include "users/u4accessrec.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4record.h"
#include "users/u4access.h"
#include "users/u4finduser.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

bool IsAccessRecord(const record& r) {
  const FileDesc2* reg = r.get_fnr();
  return reg && r.get_dpr() && std::strcmp(reg->cname, "AccessVc") == 0;
}

}  // namespace

std::shared_ptr<SlotAccessRec> AccessFromGroupRecord(const record& group) {
  if (!IsAccessRecord(group)) return nullptr;
  auto access = std::make_shared<SlotAccessRec>();
  access->code = FieldText(group, "Code");
  ReadAccessHead(group, *access);
  const int rows = group.row_field_number("AccType") >= 0 ? group.count_rows() : 0;
  row r(group.get_fnr());
  for (int i = 0; i < rows; i++) {
    group.get_row(i, r);
    access->rows.push_back(AccessRowOf(r));
  }
  return access;
}

void ReadAccessHead(const record& group, SlotAccessRec& access) {
  if (HasField(group, "DefaultLevel")) access.defaultLevel = group.get_integer("DefaultLevel");
  if (HasField(group, "ModulesClosed")) access.modulesClosed = group.get_integer("ModulesClosed") != 0;
  if (HasField(group, "BlockAccs")) access.blockAccs = FieldText(group, "BlockAccs");
}

SlotAccessRow AccessRowOf(const row& r) {
  SlotAccessRow a;
  a.type = r.get_integer("AccType");
  hstring name;
  r.get_string("AccName", name);
  a.name = ToStd(name);
  a.level = r.get_integer("AccLevel");
  return a;
}

bool FillAccessRecord(const SlotAccessRec& access, record& out) {
  if (!IsAccessRecord(out)) return false;
  out.clear();
  SetFieldText(out, "Code", access.code);
  if (HasField(out, "DefaultLevel")) out.set_integer("DefaultLevel", access.defaultLevel);
  if (HasField(out, "BlockAccs")) SetFieldText(out, "BlockAccs", access.blockAccs);
  if (HasField(out, "ModulesClosed")) out.set_integer("ModulesClosed", access.modulesClosed ? 1 : 0);
  if (out.row_field_number("AccType") < 0) return true;
  row r(out.get_fnr());
  for (const SlotAccessRow& a : access.rows) {
    r.clear();
    r.set_integer("AccType", a.type);
    hstring name;
    r.set_string("AccName", name.copy_data(a.name.data(), int(a.name.size())));
    r.set_integer("AccLevel", a.level);
    out.add_row(r);
  }
  return true;
}

bool AccessForUser(const std::string& code, record& out, int16_t* level) {
  if (!IsAccessRecord(out) || code.empty()) return false;
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || users->recLength <= 0) return false;
  record user(users);
  SetFieldText(user, "Code", code);
  if (!Do_FindTheUser(user, false, false).found) return false;
  if (HasField(user, "Closed") && user.get_integer("Closed") != 0) return false;
  int16_t start = 1;
  const auto access = DoGetAccessForUser(user, &start);
  if (!access || !FillAccessRecord(*access, out)) return false;
  if (level) *level = start;
  return true;
}

int16_t AccessLevelFor(const SlotAccessRec* access, int16_t type, const std::string& name, const std::string& second,
                       int16_t defaultLevel) {
  if (!name.empty() || !access) return ARFuncAccess(access, type, name, defaultLevel);
  // An empty name asks which level the rows naming the second name give.
  int16_t level = defaultLevel;
  for (const SlotAccessRow& row : access->rows)
    if (row.type == type && row.name == second) level = row.level;
  return level;
}

void SendAccessRecord(m4area* out, const SlotAccessRec* access) {
  FileDesc2* reg = NameToVc(gdefsp, "AccessVc");
  if (!access || !reg || reg->recLength <= 0) {
    ROSendLong(out, 0);  // a blank record
    return;
  }
  record r(reg);
  if (!FillAccessRecord(*access, r)) {
    ROSendLong(out, 0);
    return;
  }
  ROSendPost(out, reg, r.get_dpr());
}

bool ReadAccessRecord(mem_reader& in, std::shared_ptr<SlotAccessRec>* access) {
  access->reset();
  FileDesc2* reg = NameToVc(gdefsp, "AccessVc");
  if (!reg || reg->recLength <= 0) return in.get_post(nullptr, nullptr, 0) && in.complete();
  record r(reg);
  if (!in.get_post(reg, r.get_dpr(), 0) || !in.complete()) return false;
  std::shared_ptr<SlotAccessRec> view = AccessFromGroupRecord(r);
  // A blank record is no view: full access, as the server has it.
  if (view && (!view->code.empty() || !view->rows.empty() || view->modulesClosed)) *access = std::move(view);
  return true;
}
