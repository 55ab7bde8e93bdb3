#include "forms/g4repgencrit.h"

#include "base/hstring.h"
#include "engine/d4desc.h"
#include "records/m4fields.h"

namespace {

std::vector<std::string>& Opened() {
  static std::vector<std::string> opened;
  return opened;
}

}  // namespace

void OpenRepGenSpecWindow(FileDesc2* reg, const void* definition, void* pool, bool setupVariables) {
  (void)pool, (void)setupVariables;
  // The variable pool comes with the generator's runner; none is kept.
  if (!reg || !definition || FieldOffset(reg, "Code") < 0) return;
  hstring code;
  F4GetStr(reg, definition, "Code", code);
  Opened().emplace_back(code.data() ? code.data() : "", size_t(code.length()));
}

const std::vector<std::string>& RepGenSpecWindowsOpened() { return Opened(); }
void ClearRepGenSpecWindowsOpened() { Opened().clear(); }
