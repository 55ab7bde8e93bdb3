#include <cstring>

#include "forms/g4barcodes.h"

namespace {

bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool Fnc1(unsigned char c) { return c == 202 || (c >= 212 && c <= 218); }

// The font character of a symbol value.
unsigned char FontChar(int value) {
  if (value == 0) return 194;
  if (value <= 94) return static_cast<unsigned char>(value + 32);
  return static_cast<unsigned char>(value + 100);
}

// The symbol value of a font character.
int FontValue(unsigned char k) {
  if (k == 194) return 0;
  if (k <= 134) return k - 32;
  return k - 100;
}

}  // namespace

int IDAutomation_Code128(const char* text, int, char* out, int) {
  if (!text || !*text) return 1;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const size_t len = std::strlen(text);
  std::string o;
  char set;
  const unsigned char c = t[0];
  if (c >= 32 && c <= 126) set = 'B';
  else if (c == 197) set = 'B';
  else set = 'A';
  if (len >= 4 && Digit(t[0]) && Digit(t[1]) && Digit(t[2]) && Digit(t[3])) set = 'C';
  if (c == 202 || (c >= 212 && c <= 217)) set = 'C';
  o += char(set == 'A' ? 203 : set == 'B' ? 204 : 205);
  size_t j = 0;
  while (j < len) {
    const unsigned char b = t[j];
    if (j + 1 != len && Fnc1(b)) {
      o += char(202);
      j++;
      continue;
    }
    bool pair = false;
    if (len >= 4 && j + 2 <= len && j + 3 < len && Digit(t[j]) && Digit(t[j + 1]) && Digit(t[j + 2]) &&
        Digit(t[j + 3])) {
      if (set != 'C') {
        size_t run = 0;
        while (j + run < len && Digit(t[j + run])) run++;
        if (run % 2 == 1) {
          o += char(t[j]);
          j++;
        }
        o += char(199);
      }
      pair = true;
    } else if (set == 'C' && j + 1 < len && Digit(t[j]) && Digit(t[j + 1])) {
      pair = true;
    }
    if (pair) {
      const int v = (t[j] - '0') * 10 + (t[j + 1] - '0');
      o += char(FontChar(v));
      set = 'C';
      j += 2;
      continue;
    }
    if (b >= 32) {
      if (set == 'A' && b < 96) {
        o += char(b);
      } else if (b == 197) {
        if (set == 'C') {
          o += char(200);
          set = 'B';
        }
        o += char(197);
      } else if (b <= 126) {
        if (set != 'B') o += char(200);
        o += char(b == ' ' ? 194 : b);
        set = 'B';
      }
      j++;
      continue;
    }
    if (set != 'A') o += char(201);
    o += char(b + 96);
    set = 'A';
    j++;
  }
  long sum = static_cast<unsigned char>(o[0]) - 100;
  for (size_t p = 1; p < o.size(); p++) sum += long(p) * FontValue(static_cast<unsigned char>(o[p]));
  o += char(FontChar(int(sum % 103)));
  o += char(206);
  std::memcpy(out, o.data(), o.size());
  return 0;
}

namespace {

// Bar and space widths of symbol values 0 to 105, and the stop.
const char* const kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232",
};
const char kStop128[] = "2331112";

}  // namespace

std::vector<uint8_t> Code128Bars(const std::string& fontString) {
  std::vector<uint8_t> runs;
  for (char ch : fontString) {
    const unsigned char k = static_cast<unsigned char>(ch);
    const char* pattern = nullptr;
    if (k == 206) {
      pattern = kStop128;
    } else if (k == 194 || (k >= 32 && k <= 126) || (k >= 195 && k <= 205)) {
      const int v = FontValue(k);
      if (v >= 0 && v <= 105) pattern = kCode128[v];
    } else if (k >= 127 && k <= 134) {
      pattern = kCode128[k - 32];
    }
    if (!pattern) continue;
    for (const char* p = pattern; *p; p++) runs.push_back(uint8_t(*p - '0'));
  }
  return runs;
}
