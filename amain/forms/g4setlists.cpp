#include "forms/g4setlists.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Elements(std::string_view set) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= set.size()) {
    size_t comma = set.find(',', start);
    if (comma == std::string_view::npos) comma = set.size();
    std::string_view e = Trimmed(set.substr(start, comma - start));
    if (!e.empty()) out.push_back(e);
    start = comma + 1;
  }
  return out;
}

bool Contains(const std::vector<std::string_view>& list, std::string_view e) {
  for (std::string_view x : list)
    if (x == e) return true;
  return false;
}

}  // namespace

bool SetInSet(std::string_view list, std::string_view set) {
  const std::vector<std::string_view> members = Elements(list);
  for (std::string_view e : Elements(set))
    if (!Contains(members, e)) return false;
  return true;
}

bool SetIntersect(std::string_view a, std::string_view b) { return SetInSet(a, b); }

bool SetIntersectsSet(std::string_view a, std::string_view b, std::string* out) {
  out->clear();
  const std::vector<std::string_view> members = Elements(b);
  for (std::string_view e : Elements(a)) {
    if (!Contains(members, e)) continue;
    if (!out->empty()) out->push_back(',');
    out->append(e);
  }
  return !out->empty();
}
