// Register display names (see u4regnames.h).
#include "lists/u4regnames.h"

#include <vector>

#include "base/hstring.h"
#include "defs/d8regtables.h"
#include "startup/m4stages.h"

namespace {

// The title of the first setting registration of the window class; false
// when there is none.
bool RegNameSettingTitle(const std::vector<SettingEntry>& settings, const std::string& windowClass,
                         std::string* title) {
  for (const SettingEntry& e : settings)
    if (e.windowClass == windowClass) {
      *title = e.title;
      return true;
    }
  return false;
}

}  // namespace

std::string FindNameFromVc(const std::string& registerName) {
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.registerName == registerName || (registerName == "IVCashVc" && e.registerName == "NPTSIVCashVc"))
      return e.firstTitle;
  const std::string listClass =
      (registerName.size() >= 2 ? registerName.substr(0, registerName.size() - 2) : std::string()) + "LClass";
  const std::vector<SettingEntry> settings = GetStRecp();
  std::string title;
  if (RegNameSettingTitle(settings, listClass.substr(0, 255), &title)) return title;
  if (listClass == "IVCashLClass" && RegNameSettingTitle(settings, "NPTSIVCashLClass", &title)) return title;
  if (registerName == "MailVc") {
    hstring text;
    UIText(text, 27515, "Mail");
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }
  return registerName;
}
