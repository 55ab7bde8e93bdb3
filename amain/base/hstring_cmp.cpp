// hstring comparison, search and replacement.
#include <bit>
#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4collate.h"
#include "base/m4lang.h"
#include "base/m4thread.h"

namespace {

hstring UpperCopy(const hstring& s) {
  hstring up;
  UppercaseStr(s, up);
  return up;
}

hstring FromC(const char* text) {
  hstring h;
  h.copyc(text);
  return h;
}

hstring FromP(const char* pstr) {
  hstring h;
  h.copyp(pstr);
  return h;
}

bool SameBytes(const char* a, const char* b, int n) { return n <= 0 || std::memcmp(a, b, size_t(n)) == 0; }

// Collation is available when the thread's language tables carry a sort
// table and its language has a collation trie.
bool CollationAvailable() {
  const langtables_t* lt = ThreadLangTables();
  if (!gbasep || !lt || !lt->sort) return false;
  int mode = ExecLangMode(nullptr);
  const m4langslot* slot = LangSlot(gbasep, mode);
  return slot && slot->sortTrie != nullptr;
}

// The bytes of s folded one by one through table 0 of the thread's
// language (only the ASCII letters without one).
hstring ByteFolded(const hstring& s) {
  hstring out(s);
  const langtables_t* lt = ThreadLangTables();
  const uint8_t* table = lt ? lt->upper : nullptr;
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  for (int i = 0; i < out.length(); i++) {
    if (table) p[i] = table[p[i]];
    else if (p[i] >= 'a' && p[i] <= 'z') p[i] = uint8_t(p[i] - 32);
  }
  return out;
}

// The first position at or after from where the needle occurs, or -1.
int FindForward(const char* hay, int n, const char* needle, int m, int from) {
  if (m <= 0 || from < 0) {
    for (int p = from; p + m <= n; p++)
      if (SameBytes(hay + p, needle, m)) return p;
    return -1;
  }
  // Candidates are the places of the needle's first byte (memchr skips
  // the others a word at a time); only those compare the rest.
  for (int p = from; p <= n - m;) {
    const void* hit = std::memchr(hay + p, static_cast<unsigned char>(needle[0]), size_t(n - m - p + 1));
    if (!hit) return -1;
    p = int(static_cast<const char*>(hit) - hay);
    if (SameBytes(hay + p + 1, needle + 1, m - 1)) return p;
    p++;
  }
  return -1;
}

int FindBackward(const char* hay, int n, const char* needle, int m) {
  for (int p = n - m; p >= 0; p--)
    if (SameBytes(hay + p, needle, m)) return p;
  return -1;
}

// Where find next occurs at or after from, read the way a text cursor's
// get_until reads a delimiter: exactly, or by comparing the next
// find-length bytes with find through uppercmpbuf. -1 when it does not.
int FindDelimiter(const hstring& text, const hstring& find, int from, bool caseSensitive) {
  int n = text.length(), m = find.length();
  if (caseSensitive) return FindForward(text.data(), n, find.data(), m, from);
  for (int p = from; p + m <= n; p++)
    if (uppercmpbuf(gbasep, text.data() + p, find.data(), m - 1, m - 1) == 0) return p;
  return -1;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// The replace loop shared by replace, ureplace and casereplace2.
void ReplaceAll(hstring& text, const hstring& find, const hstring& repl, bool caseSensitive, bool keepCase) {
  int m = find.length();
  if (m == 0 || text.length() == 0) return;  // an empty find would never advance
  hstring result;
  int at = 0;
  while (at < text.length()) {
    int found = FindDelimiter(text, find, at, caseSensitive);
    int end = found < 0 ? text.length() : found;
    result.cat_data(text.data() + at, end - at);
    if (found < 0) break;
    if (keepCase) {
      // Byte j of repl in the case of byte j of the match. A shorter repl
      // is written as it is: nothing stands in for its missing bytes.
      int k = repl.length() < m ? repl.length() : m;
      for (int j = 0; j < k; j++) {
        char c = text.data()[found + j], r = repl.data()[j];
        result.catchr(c >= 'A' && c <= 'Z' ? AsciiUpper(r) : AsciiLower(r));
      }
    } else {
      result.cat(repl);
    }
    at = found + m;
  }
  text = std::move(result);
}

}  // namespace

// ---- Exact equality and ordering ----


bool hstring::eqc(const char* text) const {
  int n = text ? int(std::strlen(text)) : 0;
  return len_ == n && SameBytes(buf(), text, n);
}

bool hstring::eqp(const char* pstr) const {
  int n = pstr ? uint8_t(pstr[0]) : 0;
  return len_ == n && SameBytes(buf(), pstr ? pstr + 1 : nullptr, n);
}

int hstring::cmp(const hstring& other) const {
  int n = len_ < other.len_ ? len_ : other.len_;
  const char* p = buf();
  const char* q = other.buf();
  // The differing byte of two words that differ, in string order.
  auto first_differing = [](uint64_t a, uint64_t b) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_ctzll(a ^ b) >> 3;
    return __builtin_clzll(a ^ b) >> 3;
  };
  // The result is the signed difference of the first differing byte pair,
  // which memcmp (unsigned) would not give.
  auto differ = [&](int at) { return int(static_cast<signed char>(p[at])) - static_cast<signed char>(q[at]); };
  int i = 0;
  // Eight bytes a step while they agree.
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, q + i, 8);
    if (a != b) return differ(i + first_differing(a, b));
  }
  if (i < n && n >= 8) {
    // The rest as the last eight bytes, overlapping bytes known equal.
    uint64_t a, b;
    std::memcpy(&a, p + n - 8, 8);
    std::memcpy(&b, q + n - 8, 8);
    if (a != b) return differ(n - 8 + first_differing(a, b));
  } else {
    for (; i < n; i++)
      if (p[i] != q[i]) return differ(i);
  }
  return len_ > other.len_ ? 1 : (len_ < other.len_ ? -1 : 0);
}

int hstring::cmpp(const char* pstr) const { return cmp(FromP(pstr)); }

// ---- Case-insensitive equality and ordering ----

bool hstring::ueq(const hstring& other) const { return UpperCopy(*this).eq(UpperCopy(other)); }

bool hstring::ueqc(const char* text) const { return ueq(FromC(text)); }

bool hstring::ueqp(const char* pstr) const { return ueq(FromP(pstr)); }

int hstring::ucmp(const hstring& other) const {
  if (CollationAvailable()) return sortstrcomp(gbasep, GetThreadExec(), *this, other);
  hstring a = UpperCopy(*this), b = UpperCopy(other);
  int n = a.len_ < b.len_ ? a.len_ : b.len_;
  for (int i = 0; i < n; i++) {
    if (a.buf()[i] != b.buf()[i]) return uint8_t(a.buf()[i]) < uint8_t(b.buf()[i]) ? -1 : 1;
  }
  return a.len_ - b.len_;
}

int hstring::ucmpp(const char* pstr) const { return ucmp(FromP(pstr)); }

// ---- Prefix and suffix tests ----

bool hstring::begineq(const hstring& s) const {
  return SameBytes(buf(), s.buf(), len_ < s.len_ ? len_ : s.len_);
}

bool hstring::begineqp(const char* pstr) const { return begineq(FromP(pstr)); }

bool hstring::begineqc(const char* s) const {
  int n = s ? int(std::strlen(s)) : 0;
  return len_ >= n && SameBytes(buf(), s, n);
}

bool hstring::beginueq(const hstring& s) const {
  hstring a = UpperCopy(*this), b = UpperCopy(s);
  return a.len_ >= b.len_ && SameBytes(a.buf(), b.buf(), b.len_);
}

bool hstring::beginueqc(const char* s) const { return beginueq(FromC(s)); }

bool hstring::beginueqp(const char* pstr) const { return beginueq(FromP(pstr)); }

bool hstring::endeq(const hstring& s) const {
  return len_ >= s.len_ && SameBytes(buf() + (len_ - s.len_), s.buf(), s.len_);
}

bool hstring::endeqc(const char* s) const {
  int n = s ? int(std::strlen(s)) : 0;
  return len_ >= n && SameBytes(buf() + (len_ - n), s, n);
}

bool hstring::endueq(const hstring& s) const { return UpperCopy(*this).endeq(UpperCopy(s)); }

bool hstring::endueqc(const char* s) const { return endueq(FromC(s)); }

// ---- Byte searches ----

int hstring::pos_of_first(char c) const {
  const void* hit = len_ ? std::memchr(buf(), uint8_t(c), size_t(len_)) : nullptr;
  return hit ? int(static_cast<const char*>(hit) - buf()) : -1;
}

int hstring::scan_for_char(int c) const { return pos_of_first(char(c & 0xFF)); }

int hstring::scan_for_char_reverse(int c) const {
  const void* hit = len_ ? memrchr(buf(), c & 0xFF, size_t(len_)) : nullptr;
  return hit ? int(static_cast<const char*>(hit) - buf()) : -1;
}

int hstring::scan_for_char_cnt(int c, int k) const {
  int seen = 0;
  for (int i = 0; i < len_; i++) {
    if (uint8_t(buf()[i]) == (c & 0xFF) && ++seen >= k) return i;
  }
  return -1;
}

bool hstring::contains_char(char c) const { return pos_of_first(c) >= 0; }

// ---- Text searches ----

int hstring::pos_of_first(const char* s) const {
  int m = s ? int(std::strlen(s)) : 0;
  if (m == 0) return 0;
  return FindForward(buf(), len_, s, m, 0);
}

int hstring::scan_for_upstring(const hstring& s) const {
  hstring needle = UpperCopy(s);
  if (len_ == 0 || needle.len_ == 0) return -1;
  hstring folded = ByteFolded(*this);
  int p = FindForward(folded.buf(), folded.len_, needle.buf(), needle.len_, 0);
  // Callers add one to a positive result to get the match, so a match at
  // position 0 comes out as -1 like no match at all; they depend on it.
  return p < 0 ? -1 : p - 1;
}

int hstring::scan_for_upstring(const char* s) const { return scan_for_upstring(FromC(s)); }

int hstring::scan_for_upstring_reverse(const hstring& s) const {
  hstring needle = UpperCopy(s);
  if (len_ == 0 || needle.len_ == 0) return -1;
  hstring folded = ByteFolded(*this);
  int p = FindBackward(folded.buf(), folded.len_, needle.buf(), needle.len_);
  // The 1-based position of the match: callers cut with it.
  return p < 0 ? -1 : p + 1;
}

int hstring::scan_for_string_reverse(const hstring& s) const {
  if (len_ == 0 || s.len_ == 0) return -1;
  int p = FindBackward(buf(), len_, s.buf(), s.len_);
  return p < 0 ? -1 : p + 1;  // 1-based, as above
}

int hstring::scan_for_cstring_reverse(const char* s) const { return scan_for_string_reverse(FromC(s)); }

// ---- Replacing ----

hstring& hstring::replace(const hstring& find, const hstring& repl) {
  ReplaceAll(*this, find, repl, true, false);
  return *this;
}

hstring& hstring::replace(const char* find, const char* repl) { return replace(FromC(find), FromC(repl)); }

hstring& hstring::replace(const char* find, const hstring& repl) { return replace(FromC(find), repl); }

hstring& hstring::ureplace(const hstring& find, const hstring& repl) {
  ReplaceAll(*this, find, repl, false, false);
  return *this;
}

hstring& hstring::casereplace2(const hstring& find, const hstring& repl) {
  ReplaceAll(*this, find, repl, false, true);
  return *this;
}
