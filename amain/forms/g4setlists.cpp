#include "forms/g4setlists.h"

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string_view> SetElements(std::string_view set) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= set.size()) {
    size_t comma = set.find(',', start);
    if (comma == std::string_view::npos) comma = set.size();
    out.push_back(set.substr(start, comma - start));
    start = comma + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

namespace {

bool Contains(const std::vector<std::string_view>& list, std::string_view e) {
  for (std::string_view x : list)
    if (x == e) return true;
  return false;
}

}  // namespace

bool SetInSet(std::string_view list, std::string_view set) {
  const std::vector<std::string_view> members = SetElements(list);
  for (std::string_view e : SetElements(set))
    if (!Contains(members, e)) return false;
  return true;
}

bool SetIsSubset(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> wanted = SetElements(b);
  return wanted.empty() || Contains(SetElements(a), wanted.front());
}

bool SetIntersect(std::string_view a, std::string_view b) { return SetIsSubset(b, a); }

bool SetIntersectsSet(std::string_view a, std::string_view b, std::string* out) {
  out->clear();
  if (a.empty() || b.empty()) return false;
  const std::vector<std::string_view> members = SetElements(b);
  for (std::string_view e : SetElements(a)) {
    if (!Contains(members, e)) continue;
    if (!out->empty()) out->push_back(',');
    out->append(e);
  }
  return !out->empty();
}
