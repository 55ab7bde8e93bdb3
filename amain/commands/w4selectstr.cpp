#include "commands/w4selectstr.h"

#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "winmgr/w4window.h"

namespace {

std::map<int, uint32_t> g_psOpen;  // window -> serial of the opening

std::string Upper(const std::string& s) {
  hstring h;
  h.copyc(s.c_str());
  UppercaseStr(h);
  return std::string(h.data(), size_t(h.length()));
}

}  // namespace

bool SelectStringMatch(const std::string& text, const std::string& select) {
  // A list tests every row against one pattern: its upper-cased words are
  // kept for the next call with the same pattern.
  thread_local std::string lastSelect;
  thread_local std::vector<std::string> words;
  thread_local bool ready = false;
  if (!ready || select != lastSelect) {
    words.clear();
    const std::string s = Upper(select);
    // Words are separated by NUL, tab, line feed, vertical tab, carriage
    // return and blank.
    auto blank = [](char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; };
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && blank(s[i])) i++;
      size_t j = i;
      while (j < s.size() && !blank(s[j])) j++;
      if (j > i) words.push_back(s.substr(i, j - i));
      i = j;
    }
    lastSelect = select;
    ready = true;
  }
  if (words.empty()) return true;
  const std::string t = Upper(text);
  for (const std::string& w : words)
    if (t.find(w) == std::string::npos) return false;
  return true;
}

void PsOpen(int wn, bool withText) {
  const WindDesc* d = WindowDesc(wn);
  if (d && withText)
    g_psOpen[wn] = d->serial;
  else
    g_psOpen.erase(wn);
}

bool PasteSpecialShowsOpenText(int wn) {
  const WindDesc* d = WindowDesc(wn);
  auto it = g_psOpen.find(wn);
  return d && it != g_psOpen.end() && it->second == d->serial;
}
