#include "lists/u4rldef.h"

#include <deque>
#include <string>

#include "defs/d8build.h"
#include "defs/d8lookup.h"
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
