// Writes the character-table files the program loads from its object
// folder: "tarno.qct", "tarno.tou", "tarno.fru", "tarno.upc", "tarno.loc".
// The formats are documented in amain/m4lang.h, amain/m4codepage.h and
// amain/m4collate.h.
//
// Sources: the code pages come from glibc's iconv, the case maps from
// ICU's simple case mappings and the collation orders from ICU's collator
// of each language. The output is committed in resources/ and must stay
// put: collation weights are part of every database index key, so a new
// ICU must not silently change them. Run tools/chartables/generate.sh only
// to change the tables on purpose.
//
// Usage: chartables OUTPUT_FOLDER
#include <iconv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& why) {
  fprintf(stderr, "chartables: %s\n", why.c_str());
  exit(1);
}

void PutBe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void AddBe32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

std::string Utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | c >> 6);
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | c >> 12);
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | c >> 18);
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// ---- Code pages through iconv ----

constexpr uint32_t kUndefined = 0xFFFD;

// The code point of each byte of an 8-bit code page; bytes the code page
// does not define give U+FFFD.
std::vector<uint32_t> CodePage(const char* iconvName) {
  iconv_t cd = iconv_open("UTF-32BE", iconvName);
  if (cd == iconv_t(-1)) Fail(std::string("iconv does not know ") + iconvName);
  std::vector<uint32_t> cps(256, kUndefined);
  for (int b = 0; b < 256; b++) {
    char in = char(b);
    uint8_t out[16];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Code pages with combining marks (CP1258) hold a base letter back until
    // the next byte; the flush call gives it.
    if (iconv(cd, &ip, &inLeft, &op, &outLeft) != size_t(-1) &&
        iconv(cd, nullptr, nullptr, &op, &outLeft) != size_t(-1) && sizeof out - outLeft == 4)
      cps[b] = uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
  }
  iconv_close(cd);
  return cps;
}

// ---- Tries ----

class Trie {
 public:
  Trie() : nodes_(1024, 0) {}

  // Puts value at the end of path; the first value put on a path stays.
  void Put(const std::string& path, uint8_t value) {
    size_t base = 0;
    for (size_t i = 0; i < path.size(); i++) {
      size_t at = 4 * (base + uint8_t(path[i]));
      uint32_t child = uint32_t(nodes_[at]) << 8 | nodes_[at + 1];
      if (i + 1 == path.size()) {
        if (child != 0) Fail("a trie path ends inside another");
        if (nodes_[at + 3] == 0) nodes_[at + 3] = value;
        return;
      }
      if (child == 0) {
        if (nodes_[at + 3] != 0) Fail("a trie path runs through a value");
        child = uint32_t(nodes_.size() / 4);
        if (child + 256 > 0xFFFF) Fail("trie too large for 16-bit child indexes");
        PutBe16(nodes_, at, child);
        nodes_.resize(nodes_.size() + 1024, 0);
      }
      base = child;
    }
  }
  const Bytes& data() const { return nodes_; }

 private:
  Bytes nodes_;
};

// ---- Named-table collections ----

void AddNamed(Bytes& collection, const std::string& name, const Bytes& data) {
  if (name.size() > 255) Fail("name too long: " + name);
  AddBe32(collection, uint32_t(5 + name.size() + data.size()));
  collection.push_back(uint8_t(name.size()));
  collection.insert(collection.end(), name.begin(), name.end());
  collection.insert(collection.end(), data.begin(), data.end());
}

Bytes TouMap(const std::vector<uint32_t>& cps) {
  Bytes b;
  for (uint32_t c : cps) AddBe32(b, c == kUndefined ? kUndefined : c);
  return b;
}

Bytes FruMap(const std::vector<uint32_t>& cps) {
  Trie t;
  for (int b = 0; b < 256; b++)
    if (cps[b] != kUndefined) t.Put(Utf8(cps[b]), uint8_t(b));
  return t.data();
}

// ---- Case maps ----

// pairs: (lower, upper). keyIsLower: bucket by and end at the lower word.
Bytes CaseMap(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, bool keyIsLower) {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> buckets(256);
  for (const auto& p : pairs) {
    uint32_t key = keyIsLower ? p.first : p.second;
    buckets[(key ^ (key >> 8)) & 0xFF].push_back(p);
  }
  Bytes b(512, 0);
  for (int i = 0; i < 256; i++) {
    if (b.size() > 0x7FFF) Fail("case map larger than 16-bit offsets reach");
    PutBe16(b, 2 * i, uint32_t(b.size()));
    for (const auto& p : buckets[i]) {
      AddBe32(b, p.first);
      AddBe32(b, p.second);
    }
    AddBe32(b, 0);
    AddBe32(b, 0);
  }
  return b;
}

// ---- Languages ----

struct Language {
  int first, last;     // language modes
  const char* name;
  const char* locale;  // ICU collation locale
  const char* mac;     // iconv code page of the "-Mac" maps, or null
  const char* win;     // iconv code page of the "-Win" maps, or null
};

constexpr const char* kRoman = "MACINTOSH";
constexpr const char* kCentral = "MAC-CENTRALEUROPE";
constexpr const char* kMacCyr = "MACCYRILLIC";

const Language kLanguages[] = {
    {0, 0, "English", "en", kRoman, "CP1252"},
    {1, 1, "French", "fr", kRoman, "CP1252"},
    {2, 2, "German", "de", kRoman, "CP1252"},
    {3, 3, "Italian", "it", kRoman, "CP1252"},
    {4, 4, "Dutch", "nl", kRoman, "CP1252"},
    {5, 5, "Swedish", "sv", kRoman, "CP1252"},
    {6, 6, "Spanish", "es", kRoman, "CP1252"},
    {7, 7, "Danish", "da", kRoman, "CP1252"},
    {8, 8, "Portuguese", "pt", kRoman, "CP1252"},
    {9, 9, "Norwegian", "nb", kRoman, "CP1252"},
    {10, 10, "Hebrew", "he", "CP1255", "CP1255"},
    {11, 11, "Japanese", "ja", nullptr, nullptr},
    {12, 12, "Arabic", "ar", "CP1256", "CP1256"},
    {13, 13, "Finnish", "fi", kRoman, "CP1252"},
    {14, 14, "Greek", "el", "CP1253", "CP1253"},
    {15, 15, "Icelandic", "is", "MAC-IS", "CP1252"},
    {18, 18, "Croatian", "hr", kCentral, "CP1250"},
    {24, 24, "Lithuanian", "lt", kCentral, "CP1257"},
    {25, 25, "Polish", "pl", kCentral, "CP1250"},
    {26, 26, "Hungarian", "hu", kCentral, "CP1250"},
    {27, 27, "Estonian", "et", kCentral, "CP1257"},
    {28, 28, "Latvian", "lv", kCentral, "CP1257"},
    {29, 29, "Lapponian", "se", "MAC-SAMI", "CP1252"},
    {30, 30, "Faeroese", "fo", "MAC-IS", "CP1252"},
    {31, 31, "Farsi", "fa", "CP1256", "CP1256"},
    {32, 32, "Russian", "ru", kMacCyr, "CP1251"},
    {33, 33, "SimplifiedChinese", "zh", nullptr, nullptr},
    {34, 34, "Flemish", "nl_BE", kRoman, "CP1252"},
    {35, 35, "Irish", "ga", kRoman, "CP1252"},
    {37, 37, "Romanian", "ro", kCentral, "CP1250"},
    {38, 38, "Czech", "cs", kCentral, "CP1250"},
    {39, 39, "Slovak", "sk", kCentral, "CP1250"},
    {40, 40, "Slovenian", "sl", kCentral, "CP1250"},
    {42, 42, "Serbian", "sr", kMacCyr, "CP1251"},
    {43, 43, "Macedonian", "mk", kMacCyr, "CP1251"},
    {44, 44, "Bulgarian", "bg", kMacCyr, "CP1251"},
    {45, 45, "Ukrainian", "uk", "MACUKRAINIAN", "CP1251"},
    {46, 46, "Byelorussian", "be", kMacCyr, "CP1251"},
    {47, 47, "Uzbek", "uz_Cyrl", kMacCyr, "CP1251"},
    {48, 48, "Kazakh", "kk", kMacCyr, "CP1251"},
    {49, 49, "Azerbaijani", "az", "CP1254", "CP1254"},
    {50, 50, "AzerbaijanAr", "fa", "CP1256", "CP1256"},
    {51, 51, "Armenian", "hy", "ARMSCII-8", "ARMSCII-8"},
    {52, 52, "Georgian", "ka", "GEORGIAN-PS", "GEORGIAN-PS"},
    {53, 53, "Moldavian", "ro", kCentral, "CP1250"},
    {54, 54, "Kirghiz", "ky", kMacCyr, "CP1251"},
    {55, 55, "Tajiki", "tg", kMacCyr, "CP1251"},
    {56, 56, "Turkmen", "tk", kCentral, "CP1250"},
    {80, 80, "Vietnamese", "vi", "CP1258", "CP1258"},
    {128, 128, "Welsh", "cy", kRoman, "CP1252"},
    {129, 129, "Basque", "eu", kRoman, "CP1252"},
    {130, 130, "Catalan", "ca", kRoman, "CP1252"},
    {131, 131, "Latin", "root", kRoman, "CP1252"},
    {301, 301, "Brazilian", "pt_BR", kRoman, "CP1252"},
    {302, 302, "AmericanEnglish", "en_US", kRoman, "CP1252"},
    {303, 303, "CanadianEnglish", "en_CA", kRoman, "CP1252"},
    {304, 304, "PhilippineEnglish", "en_PH", kRoman, "CP1252"},
    {305, 305, "NewZealandEnglish", "en_NZ", kRoman, "CP1252"},
    {306, 306, "KenyanEnglish", "en_KE", kRoman, "CP1252"},
    {307, 307, "USSpanish", "es_US", kRoman, "CP1252"},
    {308, 308, "CanadianFrench", "fr_CA", kRoman, "CP1252"},
    {309, 309, "AngolanPortuguese", "pt_AO", kRoman, "CP1252"},
    {310, 310, "SingaporeEnglish", "en_SG", kRoman, "CP1252"},
    {311, 311, "AustralianEnglish", "en_AU", kRoman, "CP1252"},
    {312, 312, "IndianEnglish", "en_IN", kRoman, "CP1252"},
    {313, 313, "SouthAfricanEnglish", "en_ZA", kRoman, "CP1252"},
    {314, 322, "Spanish", "es", kRoman, "CP1252"},
    {323, 323, "ZimbabweanEnglish", "en_ZW", kRoman, "CP1252"},
    {324, 324, "MozambicanPortuguese", "pt_MZ", kRoman, "CP1252"},
    {325, 327, "Spanish", "es", kRoman, "CP1252"},
};

// Character sets by their upper-case names as mail and web requests give
// them, with the iconv code page behind each.
const std::pair<const char*, const char*> kCharsets[] = {
    {"US-ASCII", "ANSI_X3.4-1968"}, {"ISO-8859-1", "ISO-8859-1"},   {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},   {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},   {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-9", "ISO-8859-9"},   {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-11", "ISO-8859-11"},
    {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"}, {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"}, {"WINDOWS-874", "CP874"},       {"WINDOWS-1250", "CP1250"},
    {"WINDOWS-1251", "CP1251"},     {"WINDOWS-1252", "CP1252"},     {"WINDOWS-1253", "CP1253"},
    {"WINDOWS-1254", "CP1254"},     {"WINDOWS-1255", "CP1255"},     {"WINDOWS-1256", "CP1256"},
    {"WINDOWS-1257", "CP1257"},     {"WINDOWS-1258", "CP1258"},     {"CP1250", "CP1250"},
    {"CP1251", "CP1251"},           {"CP1252", "CP1252"},           {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"IBM437", "IBM437"},           {"IBM850", "IBM850"},
    {"IBM852", "IBM852"},           {"IBM866", "IBM866"},           {"MACINTOSH", "MACINTOSH"},
};

// ---- Collation ----

std::u16string U16(uint32_t c) {
  std::u16string s;
  if (c < 0x10000) {
    s += char16_t(c);
  } else {
    s += char16_t(0xD800 + ((c - 0x10000) >> 10));
    s += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return s;
}

struct Collation {
  Trie trie;
  std::map<uint32_t, uint8_t> weight;  // code point -> trie weight
};

// Weighs every character of the repertoire with ICU's collator of the
// locale at primary strength (case and accents left out where the language
// does so): the characters the collator ignores come first, one weight
// each in code point order, then one weight per group of characters the
// collator finds equal, in collation order.
Collation Collate(const char* locale, const std::set<uint32_t>& repertoire) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open(locale, &err);
  if (U_FAILURE(err)) Fail(std::string("ICU has no collator for ") + locale);
  ucol_setStrength(coll, UCOL_PRIMARY);
  auto cmp = [&](uint32_t a, uint32_t b) {
    std::u16string sa = U16(a), sb = U16(b);
    return ucol_strcoll(coll, reinterpret_cast<const UChar*>(sa.data()), int32_t(sa.size()),
                        reinterpret_cast<const UChar*>(sb.data()), int32_t(sb.size()));
  };
  std::vector<uint32_t> ignorable, weighed;
  for (uint32_t c : repertoire) {
    std::u16string s = U16(c);
    if (ucol_strcoll(coll, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()), nullptr, 0) ==
        UCOL_EQUAL)
      ignorable.push_back(c);
    else
      weighed.push_back(c);
  }
  std::stable_sort(weighed.begin(), weighed.end(), [&](uint32_t a, uint32_t b) { return cmp(a, b) < 0; });
  Collation out;
  int w = 0;
  for (uint32_t c : ignorable) out.weight[c] = uint8_t(++w);
  for (size_t i = 0; i < weighed.size(); i++) {
    if (i == 0 || cmp(weighed[i - 1], weighed[i]) != UCOL_EQUAL) ++w;
    if (w > 255) Fail(std::string("more than 255 weights for ") + locale);
    out.weight[weighed[i]] = uint8_t(w);
  }
  ucol_close(coll);
  for (const auto& [c, weight] : out.weight) out.trie.Put(Utf8(c), weight);
  return out;
}

// ---- qct ----

Bytes QctEntry(int mode, const Collation& coll, const std::vector<uint32_t>& mac,
               const std::vector<uint32_t>& win) {
  Bytes e(2050, 0);
  PutBe16(e, 0, uint32_t(mode));
  auto table = [&](int k) { return e.begin() + 2 + 256 * k; };
  for (int b = 0; b < 256; b++) {
    // Text is UTF-8, so byte-wise folding may touch the ASCII letters only.
    table(0)[b] = uint8_t(b >= 'a' && b <= 'z' ? b - 32 : b);
    table(1)[b] = uint8_t(b >= 'A' && b <= 'Z' ? b + 32 : b);
    for (int k : {2, 3, 5, 6}) table(k)[b] = uint8_t(b);
    auto rank = [&](const std::vector<uint32_t>& cps) {
      auto it = coll.weight.find(cps[b]);
      return it == coll.weight.end() ? uint8_t(255) : it->second;
    };
    table(4)[b] = rank(mac);
    table(7)[b] = rank(win);
  }
  return e;
}

void WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
    Fail("cannot write " + path);
  printf("%-28s %8zu bytes\n", path.c_str(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: chartables OUTPUT_FOLDER");
  std::string folder = argv[1];

  // Case maps: every code point with a simple case mapping of its own.
  std::vector<std::pair<uint32_t, uint32_t>> toUpper, toLower;
  for (uint32_t c = 1; c <= 0x10FFFF; c++) {
    uint32_t up = uint32_t(u_toupper(UChar32(c)));
    uint32_t low = uint32_t(u_tolower(UChar32(c)));
    if (up != c) toUpper.emplace_back(c, up);
    if (low != c) toLower.emplace_back(low, c);
  }

  Bytes tou, fru, qct;
  for (const auto& [name, cp] : kCharsets) {
    std::vector<uint32_t> cps = CodePage(cp);
    AddNamed(tou, name, TouMap(cps));
    AddNamed(fru, name, FruMap(cps));
  }
  const std::vector<uint32_t> latin1 = CodePage("ISO-8859-1");
  std::set<std::string> done;
  for (const Language& lang : kLanguages) {
    std::vector<uint32_t> mac = lang.mac ? CodePage(lang.mac) : latin1;
    std::vector<uint32_t> win = lang.win ? CodePage(lang.win) : latin1;
    // The Windows code pages hold every letter of their languages; the rest
    // of the Mac pages (mathematical signs, the Apple logo) would only make
    // the tries larger.
    std::set<uint32_t> repertoire;
    for (int b = 0; b < 256; b++)
      if (win[b] != kUndefined) repertoire.insert(win[b]);
    Collation coll = Collate(lang.locale, repertoire);
    for (int mode = lang.first; mode <= lang.last; mode++) {
      Bytes e = QctEntry(mode, coll, mac, win);
      qct.insert(qct.end(), e.begin(), e.end());
    }
    if (!done.insert(lang.name).second) continue;
    std::string name = lang.name;
    if (lang.mac) {
      AddNamed(tou, name + "-Mac", TouMap(mac));
      AddNamed(fru, name + "-Mac", FruMap(mac));
    }
    if (lang.win) {
      AddNamed(tou, name + "-Win", TouMap(win));
      AddNamed(fru, name + "-Win", FruMap(win));
    }
    AddNamed(fru, name + "-Sort", coll.trie.data());
    int top = 0;
    for (const auto& entry : coll.weight) top = std::max(top, int(entry.second));
    printf("%-22s %3d weights\n", lang.name, top);
  }
  AddBe32(tou, 0);
  AddBe32(fru, 0);

  WriteFile(folder + "/tarno.qct", qct);
  WriteFile(folder + "/tarno.tou", tou);
  WriteFile(folder + "/tarno.fru", fru);
  WriteFile(folder + "/tarno.upc", CaseMap(toUpper, true));
  WriteFile(folder + "/tarno.loc", CaseMap(toLower, false));
  return 0;
}
