#include "users/u4editfield.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8fieldaccess.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr const char kRulesRegister[] = "EditFieldAccessVc";
// A reply never names more rules than this (a broken count reads nothing).
constexpr int32_t kMostRules = 100000;

void WriteRules(m4area* out, const std::vector<record>& rules) {
  ROSendLong(out, int32_t(rules.size()));
  for (const record& r : rules) {
    ROSendCStr(out, r.get_fnr()->cname);
    ROSendPost(out, r.get_fnr(), r.get_dpr());
  }
}

bool ReadRules(mem_reader& in, std::vector<record>& out) {
  const int32_t count = in.get_long();
  if (in.failed || count < 0 || count > kMostRules) return false;
  std::vector<record> rules;
  for (int32_t i = 0; i < count; i++) {
    hstring name;
    in.get_string(name);
    FileDesc2* reg = NameToVc(gdefsp, ToStd(name).c_str());
    if (in.failed || !reg || std::strcmp(reg->cname, kRulesRegister) != 0) return false;
    record r(reg);
    if (!in.get_post(reg, r.get_dpr(), 1)) return false;
    rules.push_back(std::move(r));
  }
  out = std::move(rules);
  return true;
}

}  // namespace

void Do_GetEditFieldAccessForAccessGroup(const std::string& group, std::vector<record>& out) {
  out.clear();
  FileDesc2* reg = NameToVc(gdefsp, kRulesRegister);
  if (!reg || reg->recLength <= 0 || group.empty()) return;
  record r(reg);
  if (!HasField(r, "AccessGroup")) return;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid))
    if (FieldText(r, "AccessGroup") == group) out.push_back(r);
}

bool GetEditFieldAccessForAccessGroup(const std::string& group, std::vector<record>& out) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    Do_GetEditFieldAccessForAccessGroup(group, out);
    return true;
  }
  m4area* body = NewM4Area();
  hstring code;
  ROSendStrm(body, code.copy_data(group.data(), int(group.size())));
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpGetEditFieldAccessForAccessGroup, body, &reply);
  FreeM4Area(body);
  bool ok = false;
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    std::vector<record> rules;
    ok = ReadRules(in, rules) && in.complete();
    if (ok) out = std::move(rules);
  }
  if (reply) m4free(reply);
  EndMessage();
  return ok;
}

namespace {

std::string RuleText(const record& r, const char* name) {
  if (!r.get_fnr() || !FieldNameDescC(r.get_fnr(), name)) return {};
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

std::string RuleRowText(const row& r, const char* name) {
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

int RuleRowNumber(const FileDesc2* reg, const row& r, const char* name) {
  unsigned char p[64];
  size_t n = std::strlen(name);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, name, n);
  const RowFieldDesc* fd = RowFieldNameDesc(reg, p);
  if (!fd) return 0;
  if (BaseType(fd->type) == M4Int) return r.get_integer(name);
  if (BaseType(fd->type) == M4Long) return r.get_long(name);
  return std::atoi(RuleRowText(r, name).c_str());
}

}  // namespace

void SetEditFieldAccessRules(const std::vector<record>& records) {
  std::vector<EditFieldAccessRule> rules;
  for (const record& r : records) {
    EditFieldAccessRule rule{RuleText(r, "VcName"), RuleText(r, "WindowClass"), RuleText(r, "AccessGroup"), {}};
    FileDesc2* reg = r.get_fnr();
    if (reg && FileMatrix(reg)) {
      for (int i = 0; i < r.count_rows(); ++i) {
        row x(reg);
        r.get_row(i, x);
        rule.rows.push_back({RuleRowText(x, "Field"), RuleRowText(x, "Label"), RuleRowNumber(reg, x, "Hide"),
                             RuleRowNumber(reg, x, "Type"), RuleRowNumber(reg, x, "Rowf")});
      }
    }
    rules.push_back(std::move(rule));
  }
  SetEditFieldAccessRuleList(std::move(rules));
}

void UpdateEditFieldAccess() {
  std::vector<record> rules;
  if (GetEditFieldAccessForAccessGroup(GetCurrentEditFieldAccessGroup(), rules)) SetEditFieldAccessRules(rules);
}

int16_t ServeEditFieldAccess(m4_slot_id slot, mem_reader& in, m4area* out) {
  hstring group;
  in.get_string(group);
  if (slot < 0 || SlotUsage(slot) != kSlotNormal || !in.complete()) {
    const std::string line = "Edit-field rules refused for slot " + std::to_string(slot) +
                             (slot >= 0 && SlotUsage(slot) != kSlotNormal ? ": not logged in" : "");
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return msgNotAllowed;
  }
  std::vector<record> rules;
  Do_GetEditFieldAccessForAccessGroup(ToStd(group), rules);
  WriteRules(out, rules);
  return msgOK;
}
