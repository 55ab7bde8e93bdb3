#include "lists/u4listseams.h"

#include <string>

#include "lists/u4regnames.h"
#include "lists/u4strings.h"
#include "records/m4loginhooks.h"
#include "records/m4setvalues.h"

namespace {

std::string BlockDisplayName(const char* blockName) { return FindNameFromBln(blockName ? blockName : ""); }

}  // namespace

void InitListsSeams() {
  SetBlockDisplayNameFn(BlockDisplayName);
  SetLoginReloadFn(ReloadUserInterfaceFully);
}
