#include "base/m4codepage.h"

#include <iconv.h>

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4log.h"
#include "base/utf8.h"

namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsGbMarker(const uint8_t* map) {
  return map && (map == gbasep->cpGb18030 || map == gbasep->cpGb2312);
}

int CopyBytes(const char* src, int n, char* dst, int room) {
  int k = n < room ? n : room;
  if (k <= 0) return 0;
  memmove(dst, src, size_t(k));
  return k;
}

// One iconv call over the whole buffer; 0 when the converter cannot be
// opened or reports any error, a too small output buffer included.
int ConvertByIconv(const char* to, const char* from, const char* src, int n, char* dst, int room) {
  if (n <= 0 || room <= 0) return 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return 0;
  char* in = const_cast<char*>(src);
  size_t inLeft = size_t(n);
  char* out = dst;
  size_t outLeft = size_t(room);
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1)) return 0;
  return int(out - dst);
}

const char* GbName(const uint8_t* marker) { return marker == gbasep->cpGb18030 ? "GB18030" : "GB2312"; }

// The from-Unicode map of the calling thread's language in the variant of
// the global switch; null when the thread has no language state.
const uint8_t* ThreadFromMap() {
  const m4LangState* state = ExecLangState(nullptr);
  return state ? tbl_fromuc(state->langMode, gbasep->charsetVariant) : nullptr;
}

bool NameIs(const unsigned char* p, const char* s) {
  size_t n = strlen(s);
  return p[0] == n && memcmp(p + 1, s, n) == 0;
}

// The ASCII aliases that mean "US-ASCII".
constexpr const char* kAsciiAliases[] = {
    "ANSI_X3.4-1968", "ISO-IR-6", "ANSI_X3.4-1986", "ISO_646.IRV:1991", "ISO646-US",
    "US",             "IBM367",   "CP367",          "CSASCII",
};

const uint8_t* FindBestMap(const char* name, int nameLen, bool toUnicode) {
  const m4mappedtable& collection = toUnicode ? gbasep->touTable : gbasep->fruTable;
  auto find = [&](const unsigned char* p) {
    const char* text = reinterpret_cast<const char*>(p + 1);
    return toUnicode ? FindTou(collection, text, p[0]) : FindTrie(collection, text, p[0]);
  };
  unsigned char given[256];
  int n = nameLen < 255 ? nameLen : 255;
  const void* semi = memchr(name, ';', size_t(n));
  if (semi) n = int(static_cast<const char*>(semi) - name);
  memcpy(given + 1, name, size_t(n));
  given[0] = uint8_t(n);
  if (NameIs(given, "utf-8") || NameIs(given, "UTF-8") || NameIs(given, "utf8") || NameIs(given, "UTF8"))
    return gbasep->cpUtf8;

  unsigned char upper[256];
  memcpy(upper, given, size_t(n) + 1);
  if (upper[0] > 254) upper[0] = 254;
  UppercaseP2Str(gbasep, upper, upper);
  if (NameIs(upper, "GB18030")) return gbasep->cpGb18030;
  if (NameIs(upper, "GB2312")) return gbasep->cpGb2312;
  for (const char* alias : kAsciiAliases) {
    if (NameIs(upper, alias)) {
      upper[0] = 8;
      memcpy(upper + 1, "US-ASCII", 8);
      break;
    }
  }
  if (const uint8_t* map = find(upper)) return map;

  char line[128] = "Did not find mapping to UTF-8 from ";
  size_t at = strlen(line);
  int shown = n < 60 ? n : 60;
  memcpy(line + at, given + 1, size_t(shown));
  line[at + size_t(shown)] = 0;
  // Under the mail debug switch, as the mail layer's own debug lines.
  if (gbasep && gbasep->sw.mailDebug) LogCText(line, kVerbSilent, nullptr);
  static const unsigned char kLatin1[] = "\x0aISO-8859-1";
  return find(kLatin1);
}

const m4langslot* Slot(int slot) {
  return LangSlot(gbasep, slot);
}

}  // namespace

// ---- Finding maps ----

const uint8_t* FindMapToUC(m4baseenv* env, const unsigned char* name) {
  return FindTou((env ? env : gbasep)->touTable, reinterpret_cast<const char*>(name + 1), name[0]);
}

const uint8_t* FindMapFromUC(m4baseenv* env, const unsigned char* name) {
  return FindTrie((env ? env : gbasep)->fruTable, reinterpret_cast<const char*>(name + 1), name[0]);
}

const uint8_t* FindMapFromUCH(const hstring& name) {
  int n = name.length() < 255 ? name.length() : 255;
  return FindTrie(gbasep->fruTable, name.data() ? name.data() : "", n);
}

const uint8_t* FindBestMapToUtf8(const char* name) { return FindBestMap(name, int(strlen(name)), true); }
const uint8_t* FindBestMapToUtf8(const hstring& name) {
  return FindBestMap(name.data() ? name.data() : "", name.length(), true);
}
const uint8_t* FindBestMapFromUtf8(const char* name) { return FindBestMap(name, int(strlen(name)), false); }
const uint8_t* FindBestMapFromUtf8(const hstring& name) {
  return FindBestMap(name.data() ? name.data() : "", name.length(), false);
}

const uint8_t* tbl_touc(int slot, int variant) {
  const m4langslot* s = Slot(slot);
  return s ? (variant == 0 ? s->touMac : s->touWin) : nullptr;
}

const uint8_t* tbl_fromuc(int slot, int variant) {
  const m4langslot* s = Slot(slot);
  return s ? (variant == 0 ? s->fruMac : s->fruWin) : nullptr;
}

// ---- Converting ----

int CpToUtf8(const char* src, int n, char* dst, int room, const uint8_t* map) {
  if (!map || map == gbasep->cpUtf8) return CopyBytes(src, n, dst, room);
  if (IsGbMarker(map)) return ConvertByIconv("UTF-8", GbName(map), src, n, dst, room);
  const auto* in = reinterpret_cast<const uint8_t*>(src);
  int written = 0;
  for (int i = 0; i < n; i++) {
    int k = UnicharToUtf8(int32_t(Be32(map + 4 * in[i])), dst + written, room - written);
    if (k == 0) break;
    written += k;
  }
  return written;
}

int Utf8ToCp(const char* src, int n, char* dst, int room, const uint8_t* map) {
  if (!map) {
    map = ThreadFromMap();
    if (!map) return CopyBytes(src, n, dst, room);
  }
  if (map == gbasep->cpUtf8) return CopyBytes(src, n, dst, room);
  if (IsGbMarker(map)) return ConvertByIconv(GbName(map), "UTF-8", src, n, dst, room);
  const auto* in = reinterpret_cast<const uint8_t*>(src);
  int at = 0, written = 0;
  while (at < n && written < room) {
    const uint8_t* node = map + kTrieNodeSize * in[at];
    int walked = 1;
    int child;
    while ((child = node[0] << 8 | node[1]) != 0 && at + walked < n)
      node = map + kTrieNodeSize * (child + in[at + walked++]);
    uint8_t out = node[3];
    // The input ended inside a path, or the path has no byte here. A zero
    // byte keeps its table byte, so it never becomes "?".
    if (child != 0 || (out == 0 && in[at] != 0)) out = '?';
    dst[written++] = char(out);
    at += walked;
  }
  return written;
}

void pstrtouc(unsigned char*) {}

void pstrfromuc(const unsigned char* p, unsigned char* out) {
  char buf[255];
  int k = Utf8ToCp(reinterpret_cast<const char*>(p + 1), p[0], buf, 255, nullptr);
  memcpy(out + 1, buf, size_t(k));
  out[0] = uint8_t(k);
}

void cstrtouc(char* s, const uint8_t* map) {
  // Every code-page byte gives at least one UTF-8 byte, so nothing past 255
  // source bytes could be kept.
  char src[255];
  int n = int(strnlen(s, 255));
  memcpy(src, s, size_t(n));
  int k = CpToUtf8(src, n, s, 255, map);
  s[k] = 0;
}

void hstrfromuc(hstring& h, const uint8_t* map) {
  int n = h.length();
  if (n == 0) return;
  // A code page never needs more bytes than UTF-8.
  char* buf = static_cast<char*>(m4malloc(n));
  int k = Utf8ToCp(h.data(), n, buf, n, map);
  h.copy_data(buf, k);
  m4free(buf);
}

void htouc(handle_dummy_struct* src, handle_dummy_struct** dst, const uint8_t* map) {
  int n = m4blocksize(src);
  if (n == 0) {
    HM2SetSize(dst, 0);
    return;
  }
  if (!HM2SetSize(dst, 4 * n)) return;
  int k = CpToUtf8(reinterpret_cast<const char*>(src), n, reinterpret_cast<char*>(*dst), 4 * n, map);
  HM2SetSize(dst, k);
}

void retrans_uch(handle_dummy_struct* src, handle_dummy_struct** dst, const uint8_t* mapA,
                 const uint8_t* mapB) {
  int n = m4blocksize(src);
  if (n == 0) {
    HM2SetSize(dst, 0);
    return;
  }
  char* scratch = static_cast<char*>(m4malloc(n));
  int m = Utf8ToCp(reinterpret_cast<const char*>(src), n, scratch, n, mapA);
  if (HM2SetSize(dst, 4 * n)) {
    int k = CpToUtf8(scratch, m, reinterpret_cast<char*>(*dst), 4 * n, mapB);
    HM2SetSize(dst, k);
  }
  m4free(scratch);
}
