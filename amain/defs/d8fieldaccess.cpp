#include "defs/d8fieldaccess.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"

namespace {

using RuleRow = EditFieldAccessRow;
using Rule = EditFieldAccessRule;

std::mutex g_mutex;
std::vector<Rule>& Rules() {  // GUARDED_BY(g_mutex)
  static auto* rules = new std::vector<Rule>();
  return *rules;
}
std::string& Group() {  // GUARDED_BY(g_mutex)
  static auto* group = new std::string();
  return *group;
}

std::atomic<bool> g_designMode{false};
std::atomic<AccessGroupWindowFieldFn> g_groupWindow{nullptr};
std::atomic<CodeLabelFn> g_codeLabel{nullptr};

// A field of the open access-group window's record; false when none is open.
bool GroupWindowField(const char* field, std::string* value) {
  AccessGroupWindowFieldFn fn = g_groupWindow;
  return fn && fn(field, value);
}

}  // namespace

void SetEditFieldAccessRuleList(std::vector<EditFieldAccessRule> rules) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Rules() = std::move(rules);
}

bool GetEditFieldAccessForWindowClass(const std::string& windowClass, const std::string& registerName,
                                      EditFieldAccessRule* out) {
  const std::string group = GetCurrentEditFieldAccessGroup();
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const EditFieldAccessRule& rule : Rules()) {
    if (rule.registerName != registerName || strcasecmp(rule.windowClass.c_str(), windowClass.c_str()) != 0 ||
        rule.group != group)
      continue;
    *out = rule;
    return true;
  }
  return false;
}

void SetCurrentEditFieldAccessGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Group() = group;
}

std::string GetCurrentEditFieldAccessGroup() {
  std::string fromWindow;
  if (GroupWindowField("f2", &fromWindow) && !fromWindow.empty()) return fromWindow;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Group();
}

void SetEditFieldAccessDesignMode(bool on) { g_designMode = on; }
void SetAccessGroupWindowFieldFn(AccessGroupWindowFieldFn fn) { g_groupWindow = fn; }
void SetCodeLabelFn(CodeLabelFn fn) { g_codeLabel = fn; }

bool CodeLabel(int list, const std::string& digit, std::string* out) {
  CodeLabelFn fn = g_codeLabel;
  return fn && fn(list, digit, out);
}

int EditFieldAccessMode(Cdesc* entry) {
  WinBuildState& s = ThreadWinBuild();
  if (!s.fide || entry->fieldOffset < 0) return 0;
  // The field's name: the first non-dummy field at the entry's offset.
  std::string name;
  const FieldDesc* fields = FileFields(s.fide);
  for (int i = 0; fields && i < s.fide->fieldCount; ++i)
    if (fields[i].fo == entry->fieldOffset && fields[i].type != M4Dummy) {
      name.assign(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
      break;
    }
  if (name.empty()) return 0;
  EditFieldAccessRule rule;
  if (!GetEditFieldAccessForWindowClass(s.wcd.className, s.fide->cname, &rule)) return 0;
  std::string artMode;
  if (g_designMode && GroupWindowField("ArtMode", &artMode) && std::atoi(artMode.c_str()) == 0) return 0;
  for (const EditFieldAccessRow& row : rule.rows) {
    if (row.field != name) continue;
    if (!row.label.empty()) {
      std::free(entry->label);
      entry->label = static_cast<char*>(std::malloc(row.label.size() + 1));
      std::memcpy(entry->label, row.label.c_str(), row.label.size() + 1);
    }
    return row.hide;
  }
  return 0;
}
