#include "lists/u4rldef.h"

#include <deque>
#include <string>

#include "defs/d8build.h"
#include "defs/d8lookup.h"
#include "defs/d8types.h"
#include "records/m4fatal.h"
#include "startup/m4global.h"
#include "winmgr/w4windef.h"

namespace {

// The columns of the calling thread's definitions; a deque keeps the
// address of a column stable while more are added.
std::deque<W4RlColumn>& Columns() {
  thread_local std::deque<W4RlColumn> columns;
  return columns;
}

W4DefArg Num(int n) { return W4DefArg{false, n, {}}; }
W4DefArg Text(const std::string& s) { return W4DefArg{true, 0, s}; }

}  // namespace

const std::deque<W4RlColumn>& RlColumns() { return Columns(); }
void ClearRlColumns() { Columns().clear(); }

W4RlColumn* Rl2c(int position, int, const std::string& label, int type, int flag, const std::string& key, int keyFlag,
                 const std::string& field, int extra, int reverse, int level1, int level2, int level3) {
  W4WindowDef* def = OpenWindowDef();
  if (!def) return nullptr;
  if (field != kCalculatedField) {
    const FileDesc2* reg = NameToVc(ggp, def->registerName.c_str());
    if (reg && RecordFieldNumber(reg, field.c_str()) < 0) {
      if (DefinitionFaultsAreFatal()) F4FieldNumber(reg, field.c_str(), 1);
      DefinitionFault("Field name not found in F4FieldNumber 1 " + field);
      return nullptr;
    }
  }
  W4RlColumn& c = Columns().emplace_back();
  c.position = position;
  c.label = label;
  c.type = type;
  c.flag = flag;
  c.key = key;
  c.keyFlag = keyFlag;
  c.field = field;
  c.extra = extra;
  c.reverse = reverse;
  c.levels[0] = level1;
  c.levels[1] = level2;
  c.levels[2] = level3;
  W4DefItem item;
  item.builder = "Rl2c";
  item.args = {Num(position), Text(label), Num(type), Num(flag), Text(key), Num(keyFlag), Text(field),
               Num(extra),    Num(reverse), Num(level1), Num(level2), Num(level3)};
  AddWindowDefItem(std::move(item));
  return &c;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Adds the column of one layout field; true when a column was made.
bool AddRowColumn(const std::string& field) {
  W4WindowDef* def = OpenWindowDef();
  if (!def) return false;
  const FileDesc2* reg = NameToVc(ggp, def->registerName.c_str());
  const FieldDesc* f = reg ? FieldNameDescC(reg, field.c_str()) : nullptr;
  const int type = f ? int(f->type) : 1;
  const int align = f && BaseType(type) == M4Val ? 1 : 0;
  return Rl2c(80, 0, "", type, align, "SerNr", 1, field, 100, 0, 0, 0, 0) != nullptr;
}

}  // namespace

int RlRow(const std::string& layout) {
  const size_t n = layout.size();
  size_t p = 0;
  auto skip = [&] {
    while (p < n && IsBlank(layout[p])) p++;
  };
  skip();
  if (p >= n || layout[p] != '|') {
    M4Trace("RlRow() must begin with | or {...} start-alignment", nullptr, M4NoType);
    return 0;
  }
  p++;
  int added = 0;
  for (;;) {
    skip();
    if (p >= n || layout[p] == '|') return added;
    if (layout[p] == '-') {
      p++;
      skip();
    }
    if (p >= n || layout[p] != '[') {
      M4Trace("RlRow() expected [", nullptr, M4NoType);
      return added;
    }
    p++;
    std::string field;
    while (p < n && layout[p] != ':' && layout[p] != ']') field += layout[p++];
    while (!field.empty() && IsBlank(field.back())) field.pop_back();
    while (!field.empty() && IsBlank(field.front())) field.erase(0, 1);
    // Words after the name, up to the closing bracket.
    while (p < n && layout[p] != ']') {
      const char c = layout[p];
      if (c == '[' || c == '|') break;
      p++;
    }
    if (p >= n || layout[p] != ']') {
      M4Trace("RlRow() expected ]", nullptr, M4NoType);
      return added;
    }
    p++;
    if (AddRowColumn(field)) added++;
  }
}
