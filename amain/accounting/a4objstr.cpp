#include "accounting/a4objstr.h"

#include <algorithm>
#include <vector>

#include "base/hstring.h"

namespace {

std::vector<std::string> Codes(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

void NormalizeObjstr(hstring& list) {
  std::vector<std::string> codes = Codes(list.data() ? std::string(list.data(), size_t(list.length())) : "");
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::string out;
  for (const std::string& c : codes) out += (out.empty() ? "" : ",") + c;
  list.copy_data(out.data(), int(out.size()));
}

bool OldSetInSet(const std::string& codes, const std::string& list) {
  const std::vector<std::string> in = Codes(list);
  const std::vector<std::string> want = Codes(codes);
  if (want.empty()) return false;
  for (const std::string& c : want)
    if (std::find(in.begin(), in.end(), c) == in.end()) return false;
  return true;
}
