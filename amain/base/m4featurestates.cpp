#include "base/m4featurestates.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/stringhash.h"

namespace {

// Guards the three stores of the global record (feature states, default
// states, long integers): scripts on any thread set and read them.
std::mutex g_stores_mutex;

// Values are the numbers themselves; the stores own nothing.
stringhash& store(stringhash*& table) {
  if (!table) table = new stringhash(nullptr);
  return *table;
}

void* as_value(int32_t n) { return reinterpret_cast<void*>(intptr_t(n)); }
int32_t from_value(void* p) { return int32_t(reinterpret_cast<intptr_t>(p)); }

}  // namespace

void SetFeatureState(const hstring& name, int32_t state) {
  if (name.empty()) {
    char line[64];
    snprintf(line, sizeof line, "SFS:  set to %d", state);
    LogCText(line, kVerbSilent, nullptr);
  }
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  store(gbasep->featureStates).set_tag(name, as_value(state));
}

int32_t GetFeatureState(const hstring& name) {
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  return gbasep->featureStates ? from_value(gbasep->featureStates->find_utag(name)) : 0;
}

int32_t GetFeatureState(const char* name) {
  hstring key;
  key.copyc(name);
  return GetFeatureState(key);
}

void ClearFeatureState(const hstring& name) {
  if (name.empty()) LogCText("SFS:  cleared", kVerbSilent, nullptr);
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  if (gbasep->featureStates) gbasep->featureStates->delete_tag(name);
}

void SetDefaultFeatureState(const hstring& name, kDefaultFeatureState state) {
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  store(gbasep->defaultFeatureStates).set_tag(name, as_value(state));
}

kDefaultFeatureState GetDefaultFeatureState(const hstring& name) {
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  return gbasep->defaultFeatureStates ? from_value(gbasep->defaultFeatureStates->find_utag(name)) : 0;
}

void SetGlobalBoolean(const hstring& name, bool value) { SetFeatureState(name, value ? kFeatureOn : kFeatureOff); }

bool GetGlobalBoolean(const hstring& name) {
  int32_t state = GetFeatureState(name);
  return state == 1 || state == 2;
}

bool GetGlobalBoolean(const char* name) {
  hstring key;
  key.copyc(name);
  return GetGlobalBoolean(key);
}

void ClearGlobalBoolean(const hstring& name) { ClearFeatureState(name); }

void SetFeatureStateFromField(const hstring& name, int32_t v) {
  int32_t state = 0;
  switch (GetDefaultFeatureState(name)) {
    case 1: state = v != 0 ? 2 : 0; break;
    case 2: state = v == 2 ? 2 : 1; break;
    case 3:
    case 4: state = v == 2 ? 2 : 0; break;
    default: state = 0; break;
  }
  SetFeatureState(name, state);
}

void SetGlobalBooleanFromField(const hstring& name, int32_t v) { SetGlobalBoolean(name, v != 0); }

void SetGlobalLongInt(const hstring& name, int32_t value) {
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  store(gbasep->globalLongInts).set_tag(name, as_value(value));
}

int32_t GetGlobalLongInt(const hstring& name) {
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  return gbasep->globalLongInts ? from_value(gbasep->globalLongInts->find_utag(name)) : 0;
}
