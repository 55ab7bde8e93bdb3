#include "accounting/a4transcodes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "values/m4split.h"

namespace {

struct FixedCode {
  int16_t code;
  int text;
};

// The interface text shown for each fixed code.
const FixedCode kShown[] = {
    {201, 1150}, {202, 1151}, {203, 1152}, {204, 1153}, {205, 1157}, {206, 1158}, {207, 1170}, {208, 1171},
    {209, 1172}, {210, 1174}, {211, 1193}, {212, 1194}, {213, 1195}, {214, 1344}, {215, 1416}, {216, 1417},
    {217, 1418}, {218, 1419}, {219, 1420}, {220, 1421}, {221, 1422}, {222, 1424}, {223, 1423}, {224, 1427},
    {225, 1428}, {226, 1429}, {227, 1430}, {228, 1431}, {229, 1436}, {230, 1437}, {231, 1438}, {232, 1439},
    {233, 1441}, {234, 1442}, {235, 1443}, {236, 1444}, {237, 1446}, {239, 1447}, {240, 1448}, {241, 1449},
    {242, 1630}, {243, 1631}, {244, 1632}, {245, 1633}, {246, 1635}, {247, 1636}, {248, 1638}, {249, 1639},
    {250, 1640}, {251, 22436},
};

// The order in which a typed text is compared with the fixed texts. Code
// 241 is shown with text 1449 but recognised from text 1149.
const FixedCode kParsed[] = {
    {201, 1150}, {202, 1151}, {203, 1152}, {204, 1153}, {205, 1157}, {241, 1149}, {206, 1158}, {249, 1639},
    {213, 1195}, {247, 1636}, {207, 1170}, {208, 1171}, {209, 1172}, {240, 1448}, {210, 1174}, {211, 1193},
    {212, 1194}, {214, 1344}, {215, 1416}, {216, 1417}, {217, 1418}, {218, 1419}, {219, 1420}, {220, 1421},
    {221, 1422}, {223, 1423}, {222, 1424}, {224, 1427}, {225, 1428}, {226, 1429}, {227, 1430}, {228, 1431},
    {229, 1436}, {230, 1437}, {231, 1438}, {232, 1439}, {233, 1441}, {234, 1442}, {235, 1443}, {236, 1444},
    {237, 1446}, {242, 1630}, {243, 1631}, {244, 1632}, {239, 1447}, {245, 1633}, {246, 1635}, {248, 1638},
    {250, 1640}, {251, 22436},
};

struct YearRow {
  std::string text;
  m4date from{}, to{};
  int16_t code = 0;
};

// The rows of the current company's year block: the "YearCode" text, the
// first two date fields and the first integer field after them.
std::vector<YearRow> YearRows() {
  std::vector<YearRow> rows;
  BlockDesc* desc = NameToBlock("YearBlock");
  const ArDesc* matrix = desc ? BlockMatrix(desc) : nullptr;
  if (!matrix) return rows;
  const RowFieldDesc* fields = RowFields(matrix);
  int dates[2] = {-1, -1}, code = -1;
  for (int k = 0, d = 0; k < matrix->rowFieldCount; k++) {
    if (fields[k].type == M4Date && d < 2) dates[d++] = fields[k].fo;
    else if (BaseType(fields[k].type) == M4Int && d == 2 && code < 0) code = fields[k].fo;
  }
  block b(desc, true);
  row r(desc);
  bool hasText = false;
  for (int k = 0; k < matrix->rowFieldCount; k++)
    hasText = hasText || (fields[k].name[0] == 8 && std::memcmp(fields[k].name + 1, "YearCode", 8) == 0);
  for (int i = 0, n = b.count_rows(); i < n; i++) {
    b.get_row(i, r);
    YearRow y;
    if (hasText) {
      hstring text;
      r.get_string("YearCode", text);
      if (text.data()) y.text.assign(text.data(), size_t(text.length()));
    }
    const char* image = static_cast<const char*>(r.get_dpr());
    if (dates[0] >= 0) std::memcpy(&y.from, image + dates[0], sizeof y.from);
    if (dates[1] >= 0) std::memcpy(&y.to, image + dates[1], sizeof y.to);
    if (code >= 0) std::memcpy(&y.code, image + code, sizeof y.code);
    rows.push_back(std::move(y));
  }
  return rows;
}

std::string Interface(int number) {
  unsigned char text[256] = {0};
  USetStr(text, number);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// Cut to 255 bytes without splitting a character.
void SetP(unsigned char* out, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  h.topstr(reinterpret_cast<char*>(out), 255);
}

}  // namespace

void StrTRCode(unsigned char* out, const int16_t* code) {
  for (const FixedCode& f : kShown)
    if (f.code == *code) {
      SetP(out, Interface(f.text));
      return;
    }
  for (const YearRow& y : YearRows())
    if (y.code == *code) {
      SetP(out, y.text);
      return;
    }
}

std::string StrTRCode(int code) {
  unsigned char text[256] = {0};
  const int16_t c = int16_t(code);
  StrTRCode(text, &c);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

int16_t StrToYc(const unsigned char* text) {
  const std::string typed(reinterpret_cast<const char*>(text + 1), text[0]);
  // A fixed text the language lacks (empty) names no code.
  for (const FixedCode& f : kParsed) {
    const std::string fixed = Interface(f.text);
    if (!fixed.empty() && fixed == typed) return f.code;
  }
  for (const YearRow& y : YearRows())
    if (y.text == typed) return y.code;
  return 0;
}

int16_t GetIntYc(const m4date* date) {
  for (const YearRow& y : YearRows())
    if (DateComp(&y.from, date) <= 0 && DateComp(&y.to, date) >= 0) return y.code;
  return 1;
}

void ToStrTRCode(unsigned char* out, int16_t code, int32_t number) {
  out[0] = 0;
  const std::string digits = std::to_string(number);
  StrTRCode(out, &code);
  std::string text(reinterpret_cast<const char*>(out + 1), out[0]);
  if (!text.empty() && text.size() + 1 <= 255) text += '.';
  if (text.size() + digits.size() <= 255) text += digits;
  out[0] = uint8_t(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

void StrToYcNr(const unsigned char* text, int16_t* code, int32_t* number) {
  unsigned char copy[256], first[256], second[256];
  std::memcpy(copy, text, size_t(text[0]) + 1);
  for (int i = 1; i <= copy[0]; i++)
    if (copy[i] == '.') copy[i] = ':';
  Split2Strs(copy, first, second);
  *code = StrToYc(first);
  hstring digits;
  digits.copy_data(reinterpret_cast<const char*>(second + 1), second[0]);
  int32_t n = 0;
  M4FromStr(&n, M4Long, 0, digits, 0, 0);
  *number = n;
}

void Split2Trans(const unsigned char* range, int16_t* firstCode, int16_t* lastCode, int32_t* firstNumber,
                 int32_t* lastNumber) {
  unsigned char from[256], to[256];
  Split2Strs(range, from, to);
  StrToYcNr(from, firstCode, firstNumber);
  StrToYcNr(to, lastCode, lastNumber);
}

TransRange Split2Trans(std::string_view range) {
  unsigned char text[256];
  SetP(text, std::string(range));
  int16_t a = 0, b = 0;
  TransRange r;
  Split2Trans(text, &a, &b, &r.firstNumber, &r.lastNumber);
  r.firstType = a;
  r.lastType = b;
  return r;
}

namespace {

// The bank group of the digits: 70 + the second digit after a 7, 30 + it
// after a 3, else the first digit; 0 with fewer than two digits.
int BankGroup(const std::string& digits) {
  if (digits.size() < 2) return 0;
  const int d1 = digits[0] - '0', d2 = digits[1] - '0';
  return d1 == 7 ? 70 + d2 : d1 == 3 ? 30 + d2 : d1;
}

bool KindIs(std::string_view kind, const char* name) {
  const size_t n = std::strlen(name);
  if (kind.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::toupper(static_cast<unsigned char>(kind[i])) != name[i]) return false;
  return true;
}

void SetPString(unsigned char* text, const std::string& value) {
  const size_t n = value.size() > 255 ? 255 : value.size();
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, value.data(), n);
}

}  // namespace

void ConvertSpecStr(unsigned char* text, std::string_view kind) {
  if (!text) return;
  const std::string copy(reinterpret_cast<const char*>(text + 1), text[0]);
  if (KindIs(kind, "NOSCANDCHAR")) {
    for (int i = 1; i <= text[0]; i++) {
      const unsigned char c = text[i];
      if (c == 0x80 || c == 0x81 || c == 0x8A || c == 0x8C) text[i] = 'A';
      else if (c == 0x85 || c == 0x9A) text[i] = 'O';
    }
  } else if (KindIs(kind, "FINBANKACC") || KindIs(kind, "FINBANKGROUP")) {
    std::string digits;
    for (char c : copy)
      if (c >= '0' && c <= '9') digits += c;
    const int group = BankGroup(digits);
    if (KindIs(kind, "FINBANKGROUP")) {
      SetPString(text, std::to_string(digits.size() < 2 ? 1 : group));
      return;
    }
    const size_t a = group == 4 || group == 5 || group == 70 ? 7 : 6;
    std::string head = digits.substr(0, std::min(a, digits.size()));
    head.append(a - head.size(), '0');
    std::string rest = digits.size() > a ? digits.substr(a) : std::string();
    if (rest.size() < 14 - a) rest.insert(0, 14 - a - rest.size(), '0');
    SetPString(text, head + rest);
  } else if (KindIs(kind, "CONVNB")) {
    Upr2String(text);
    for (int i = 1; i <= text[0]; i++) {
      if (text[i] == 0x85) text[i] = 0x99;
      else if (text[i] == 0x81) text[i] = 0x8F;
      else if (text[i] == 0x80) text[i] = 0x8E;
    }
  }
}
