#include "records/m4blocks.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/hstring.h"
#include "startup/m4vatlaw.h"

namespace {

struct FieldValue {
  int64_t number = 0;
  std::string text;
};

using FieldKey = std::tuple<int, std::string, std::string>;

std::mutex blocks_mutex;
std::map<FieldKey, FieldValue>& Fields() {
  static auto* fields = new std::map<FieldKey, FieldValue>();
  return *fields;
}
}  // namespace

bool M4BlockGetInt(int company, const char* block, const char* field, int64_t* value) {
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().find(FieldKey(company, block, field));
  if (at == Fields().end()) return false;
  *value = at->second.number;
  return true;
}

bool M4BlockGetText(int company, const char* block, const char* field, hstring& value) {
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().find(FieldKey(company, block, field));
  if (at == Fields().end()) return false;
  value.copy_data(at->second.text.data(), int(at->second.text.size()));
  return true;
}

bool M4BlockExists(int company, const char* block) {
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().lower_bound(FieldKey(company, block, ""));
  return at != Fields().end() && std::get<0>(at->first) == company && std::get<1>(at->first) == block;
}

void M4BlockSetInt(int company, const char* block, const char* field, int64_t value) {
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields()[FieldKey(company, block, field)].number = value;
  }
  OnBlockChange();
}

void M4BlockSetText(int company, const char* block, const char* field, const hstring& value) {
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields()[FieldKey(company, block, field)].text.assign(value.data() ? value.data() : "", size_t(value.length()));
  }
  OnBlockChange();
}

void M4BlockClearAll() {
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields().clear();
  }
  OnBlockChange();
}

