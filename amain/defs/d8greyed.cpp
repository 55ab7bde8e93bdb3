#include "defs/d8greyed.h"

#include <atomic>
#include <map>
#include <mutex>

#include "base/m4featurestates.h"

namespace {

std::atomic<OpenWindowClassFn> g_classOf{nullptr};
std::mutex g_mutex;
std::map<std::string, std::string> g_greyFields;  // guarded by g_mutex

}  // namespace

void GreyField(const std::string& windowClass, const std::string& field, const std::string& condition) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_greyFields[windowClass + ":" + field] = condition;
}

bool GreyFieldCondition(const std::string& windowClass, const std::string& field, std::string* condition) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_greyFields.find(windowClass + ":" + field);
  if (it == g_greyFields.end()) return false;
  *condition = it->second;
  return true;
}

void ClearGreyFields() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_greyFields.clear();
}

void SetOpenWindowClassFn(OpenWindowClassFn fn) { g_classOf = fn; }

bool FieldIsGrey(const std::string& windowClass, const std::string& field, std::string* features) {
  std::string list;
  if (!GreyFieldCondition(windowClass, field, &list)) return false;
  if (features) *features = list;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) {
      int32_t state = GetFeatureState(name.c_str());
      if (state == 1 || state == 2) return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool FieldIsGrey(int wn, const std::string& field, std::string* features) {
  // Window numbers run from 1 to 100: anything else names no window.
  if (wn < 1 || wn > 100) return false;
  OpenWindowClassFn classOf = g_classOf;
  std::string windowClass;
  if (!classOf || !classOf(wn, &windowClass)) return false;
  return FieldIsGrey(windowClass, field, features);
}

bool FieldIsGreyControl(int wn, int controlNumber, std::string* features) {
  (void)controlNumber;  // no window is open without a display: no control to read
  if (wn < 1 || wn > 100) return false;
  (void)features;
  return false;
}
