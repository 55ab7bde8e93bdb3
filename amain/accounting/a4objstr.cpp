#include "accounting/a4objstr.h"

#include <algorithm>
#include <vector>

#include "base/hstring.h"
#include "defs/d8strings.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "values/m4split.h"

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
  unsigned char text[256];
  list.topstr(reinterpret_cast<char*>(text), 255);
  std::vector<std::string> words;
  int16_t pos = 1;
  while (words.size() < 60) {
    unsigned char word[256];
    ExtractObj(text, &pos, word);
    if (word[0] == 0) break;
    words.emplace_back(reinterpret_cast<const char*>(word + 1), word[0]);
  }
  // The interface text 1799, when set, caps the number of words.
  unsigned char cap[256] = {0};
  USetStr(cap, 1799);
  size_t count = words.size();
  if (cap[0] > 0) {
    hstring capText;
    capText.copy_data(reinterpret_cast<const char*>(cap + 1), cap[0] > 60 ? 60 : cap[0]);
    int16_t limit = 0;
    M4FromStr(&limit, M4Int, 0, capText, 0, 0);
    if (limit < int16_t(count)) count = limit < 0 ? 0 : size_t(limit);
  }
  words.resize(count);
  // Byte order, a shorter word before a longer one it begins; equal words
  // keep their order.
  std::stable_sort(words.begin(), words.end());
  std::string out;
  for (const std::string& w : words) {
    const size_t need = out.size() + w.size() + (out.empty() ? 0 : 1);
    if (need > 60) break;
    if (!out.empty()) out += ',';
    out += w;
  }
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
