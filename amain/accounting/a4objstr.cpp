#include "accounting/a4objstr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/pstring.h"
#include "defs/d8strings.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "values/m4split.h"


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

namespace {

// A code cut to whole characters within a slot's 41 bytes.
void PutSlot(unsigned char* slot, const unsigned char* code) {
  int n = code[0] > kClassCodeBytes ? kClassCodeBytes : code[0];
  if (n < code[0])
    while (n > 0 && (code[1 + n] & 0xC0) == 0x80) n--;
  slot[0] = uint8_t(n);
  std::memcpy(slot + 1, code + 1, size_t(n));
}

void Split(const unsigned char* list, ClassSet* set, bool sorted) {
  std::memset(set, 0, sizeof *set);
  int16_t pos = 1;
  for (int count = 0; count < kClassSlots; count++) {
    unsigned char code[256];
    ExtractObj(list, &pos, code);
    if (code[0] == 0) break;
    unsigned char slot[kClassSlotBytes];
    PutSlot(slot, code);
    int at = count;
    // After the codes that compare equal, so repeats keep their order.
    if (sorted)
      while (at > 0 && strpcomp(set->slot[at - 1], slot) > 0) at--;
    std::memmove(set->slot[at + 1], set->slot[at], size_t(count - at) * kClassSlotBytes);
    std::memcpy(set->slot[at], slot, kClassSlotBytes);
  }
}

}  // namespace

void SplitEclass(const unsigned char* list, ClassSet* set) { Split(list, set, true); }

void SplitEclassNoSorting(const unsigned char* list, ClassSet* set) { Split(list, set, false); }

bool SclassInEclass(const ClassSet& set, const unsigned char* list) {
  ClassSet in;
  SplitEclass(list, &in);
  for (const auto& want : set.slot) {
    if (want[0] == 0) continue;
    bool found = false;
    for (const auto& have : in.slot) found = found || (have[0] == want[0] && std::memcmp(have, want, size_t(want[0]) + 1) == 0);
    if (!found) return false;
  }
  return true;
}

bool OldSetInSet(const std::string& codes, const std::string& list) {
  unsigned char a[256], b[256];
  hstring h;
  h.copy_data(codes.data(), int(codes.size()));
  h.topstr(reinterpret_cast<char*>(a), 255);
  h.copy_data(list.data(), int(list.size()));
  h.topstr(reinterpret_cast<char*>(b), 255);
  ClassSet set;
  SplitEclass(a, &set);
  return SclassInEclass(set, b);
}
