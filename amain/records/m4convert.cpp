#include "records/m4convert.h"
#include <charconv>

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/utf8.h"
#include "values/m4textsearch.h"
#include "records/m4companies.h"
#include "engine/d4types.h"
#include "records/m4dbapi.h"
#include "records/m4setvalues.h"
#include "values/m4date.h"
#include "values/m4datetext.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

int CompanyDecimals() { return int(int8_t(CompanyRoundoff() & 0xFF)); }

// v rounded by the company's rule with n decimals.
m4val RoundedTo(const m4val* v, int n) {
  m4val r;
  M4ValRound(v, (CompanyRoundoff() & ~roundoff_t(0xFF)) | roundoff_t(uint8_t(n)), &r);
  return r;
}

m4val CompanyRounded(const m4val* v) {
  m4val r;
  M4ValRound(v, CompanyRoundoff(), &r);
  return r;
}

void FromP(const void* value, hstring& out) {
  const auto* p = static_cast<const char*>(value);
  out.copyp(p);
}

// The integer part of a value, '.' as decimal point, no grouping.
void IntegerPart(const m4val* v, hstring& out) { DoValToStr(v, '.', true, 0, 0, false, out); }

void TwoDigits(hstring& out, int n) {
  if (n >= 0 && n < 10) out.catchr('0');
  out.catlong(n);
}

void DurationText(const M4DurationRec* d, hstring& out) {
  if (d->hours == -1 || d->minutes == -1 || d->seconds == -1 || d->hundredths == -1) return;
  int hours = d->hours;
  if (hours > 23) {
    out.catlong(hours / 24).catc("d ");
    hours %= 24;
  }
  TwoDigits(out, hours);
  out.catchr(':');
  TwoDigits(out, d->minutes);
  out.catchr(':');
  TwoDigits(out, d->seconds);
  if (d->hundredths > 0) {
    out.catchr('.');
    TwoDigits(out, d->hundredths);
  }
}

// The first n UTF-8 characters of the text (n <= 0: 255 characters),
// within 255 bytes, as a length-byte string.
// The number of bytes FirstChars copies.
int FirstCharsLength(const hstring& text, int n) {
  // The bytes of the first n characters, then at most 255 of them ending
  // on a whole character.
  const char* bytes = text.data();
  int k = text.length() > 0 ? utf8_steplen(bytes, n > 0 ? n : 255, text.length()) : 0;
  if (k > 255) {
    // Byte 255 continuing a character: the cut goes before its lead byte.
    k = 255;
    while (k > 0 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) k--;
  }
  return k;
}

void FirstChars(const hstring& text, int n, unsigned char* out) {
  // Copied straight from the text.
  const char* bytes = text.data();
  const int k = FirstCharsLength(text, n);
  out[0] = uint8_t(k);
  if (k) std::memcpy(out + 1, bytes, size_t(k));
}

void ReplaceBytes(unsigned char* p, bool (*match)(unsigned char), char with) {
  for (int i = 1; i <= p[0]; ++i)
    if (match(p[i])) p[i] = uint8_t(with);
}

bool IsCodeSeparator(unsigned char c) { return c < 32 || c == ' ' || c == ',' || c == ':'; }
bool IsListSeparator(unsigned char c) { return c == ' ' || c == ':'; }

// The parse of a decimal text in the thread's format.
m4val ParseVal(const hstring& text) {
  m4val v;
  StrToVal(text, &v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values to text

void M4To2Str(const void* value, M4Type type, short len, hstring& out, short set) {
  (void)set;
  out.copyc("");
  if (!value) return;
  const auto* v = static_cast<const m4val*>(value);
  switch (type) {
    case M4Str:
    case M4Star:
    case M4RLink:
    case M4PrcStr:
    case M4MlStr:
    case M4PhoneNo:
    case M4RebStr:
      FromP(value, out);
      return;
    case M4StrSet: {
      hstring code;
      FromP(value, code);
      GetStrSetFromID(set, code, nullptr, out);
      return;
    }
    case M4UStr:
    case M4Period:
    case M4Code:
    case M4List:
    case M4TokenList:
      FromP(value, out);
      UppercaseStr(out);
      return;
    case M4XStr: {
      FromP(value, out);
      for (int i = 0; i < out.length(); ++i)
        if (out.data()[i] == '_') out.data()[i] = ' ';
      return;
    }
    case M4CStr:
      out.copyc(static_cast<const char*>(value));
      return;
    case M4String:
      out = *static_cast<const hstring*>(value);
      if (len > 0) out.utf8_cut_left(len);
      return;
    case M4Val: {
      const m4val r = CompanyRounded(v);
      ValToStr(&r, CompanyDecimals(), out);
      return;
    }
    case M4NegVal: {
      m4val n;
      NegM4Val(v, &n);
      const m4val r = CompanyRounded(&n);
      ValToStr(&r, CompanyDecimals(), out);
      return;
    }
    case M4DVal: {
      hstring credit;
      DCVal(v, out, credit);
      return;
    }
    case M4CVal: {
      hstring debit;
      DCVal(v, debit, out);
      return;
    }
    case M4Prcnt:
    case M4UPrcnt:
      IntegerPart(v, out);
      if (out.empty()) return;
      if (type == M4Prcnt && !TestNegVal(v) && CompM4ZeroVal(v) > 0) {
        hstring plus;
        plus.copyc("+").cat(out);
        out = plus;
      }
      out.catchr('%');
      return;
    case M4TVal:
    case M4MVal: {
      if (M4ValBlankTest(v)) return;
      m4val scaled = *v;
      ShiftM4Val(&scaled, type == M4TVal ? -3 : -6);
      ValToStr(&scaled, type == M4TVal ? 1 : 0, out);
      out.catchr(type == M4TVal ? '\'' : '"');
      return;
    }
    case M41Val:
    case M40Val: {
      const int n = type == M41Val ? 1 : 0;
      const m4val r = RoundedTo(v, n);
      ValToStr(&r, n, out);
      return;
    }
    case M4UVal:
    case M4Qty:
    case M4Rate: {
      const int n = type == M4Rate ? 6 : 3;
      const m4val r = RoundedTo(v, n);
      ValToStr(&r, n, out);
      StripDecZeroes(out, 0);
      return;
    }
    case M45Val: {
      const m4val r = RoundedTo(v, 5);
      ValToStr(&r, 5, out);
      StripDecZeroes(out, CompanyDecimals());
      return;
    }
    case M423Val:
      if (CompanyDecimals() < 3) {
        const m4val r = RoundedTo(v, 3);
        ValToStr(&r, 3, out);
        StripDecZeroes(out, 2);
      } else {
        M4To2Str(value, M4Val, len, out, set);
      }
      return;
    case M4Level:
      IntegerPart(v, out);
      return;
    case M4Long: {
      const int32_t n = *static_cast<const int32_t*>(value);
      if (n != -1) out.catlong(n);
      return;
    }
    case M4NLong:
      out.catlong(*static_cast<const int32_t*>(value));
      return;
    case M4Int:
    case M4Image:
      out.catlong(*static_cast<const int16_t*>(value));
      return;
    case M4ULong64: {
      uint64_t n;
      std::memcpy(&n, value, 8);
      unsigned char p[32];
      LongLongToStr(int64_t(n), p);
      if (int64_t(n) < 0) {
        // Above the signed range: the unsigned digits.
        char digits[24];
        int k = 0;
        do {
          digits[k++] = char('0' + n % 10);
          n /= 10;
        } while (n);
        while (k) out.catchr(digits[--k]);
        return;
      }
      out.copyp(reinterpret_cast<const char*>(p));
      return;
    }
    case M4Bool:
      out.copyc(*static_cast<const uint8_t*>(value) ? "1" : "0");
      return;
    case M4Mark: {
      const int16_t n = *static_cast<const int16_t*>(value);
      if (n == 0) return;
      out.catchr(n == 1 || n == 18 || n == 118 ? char(18) : char(n & 0xFF));
      return;
    }
    case M4Date: {
      unsigned char p[256];
      M4ToStr(value, M4Date, p);
      out.copyp(reinterpret_cast<const char*>(p));
      return;
    }
    case M4longDate:
      LongDateToStr(static_cast<const m4date*>(value), out);
      return;
    case M4DateTime: {
      const auto* dt = static_cast<const DateM4TimeRec*>(value);
      if (dt->year == 0) return;
      out.catlong(dt->year).catchr('-');
      TwoDigits(out, dt->month);
      out.catchr('-');
      TwoDigits(out, dt->day);
      out.catchr(' ');
      TwoDigits(out, dt->hour);
      out.catchr('.');
      TwoDigits(out, dt->minute);
      out.catchr('.');
      TwoDigits(out, dt->second);
      return;
    }
    case M4Time:
    case M4STime: {
      const auto* t = static_cast<const M4TimeRec*>(value);
      if (t->hour == -1) return;
      TwoDigits(out, t->hour);
      out.catchr(':');
      TwoDigits(out, t->minute);
      if (type == M4Time) {
        out.catchr(':');
        TwoDigits(out, t->second);
      }
      return;
    }
    case M4Duration:
      DurationText(static_cast<const M4DurationRec*>(value), out);
      return;
    case M4UUID:
      UUIDToStr(static_cast<const m4_uuid_t*>(value), out, true);
      return;
    case M4CalPeriod:
      CalPeriodToStr(static_cast<const m4_period_t*>(value), out);
      return;
    case M4Set:
      GetSetFromID(set, *static_cast<const int16_t*>(value), nullptr, out);
      return;
    default:
      return;
  }
}

void M4To2Str(const void* value, M4Type type, short len, unsigned char* out, short set) {
  // Integers and amounts, the most common cells of reports and exports,
  // are written straight into the length-byte text: the bytes the string
  // form below gives, without the string between.
  if (value) {
    switch (type) {
      case M4Long: {
        const int32_t n = *static_cast<const int32_t*>(value);
        if (n == -1) out[0] = 0;
        else LongIntToStr(n, out);
        return;
      }
      case M4NLong:
        LongIntToStr(*static_cast<const int32_t*>(value), out);
        return;
      case M4Int:
      case M4Image:
        LongIntToStr(*static_cast<const int16_t*>(value), out);
        return;
      case M4Val: {
        const m4val r = CompanyRounded(static_cast<const m4val*>(value));
        ValToStr(&r, CompanyDecimals(), out);
        return;
      }
      default:
        break;
    }
  }
  hstring text;
  M4To2Str(value, type, len, text, set);
  text.topstr(reinterpret_cast<char*>(out), 255);
}

void M4ToStr(const void* value, M4Type type, unsigned char* out) {
  out[0] = 0;
  if (type == M4Date) {
    const auto* date = static_cast<const m4date*>(value);
    if (ThreadDateTextIsDigits()) {
      DateToStr(date, out);
    } else {
      hstring text;
      LongDateToStr(date, text);
      text.topstr(reinterpret_cast<char*>(out), 255);
    }
    return;
  }
  M4To2Str(value, type, 0, out, 0);
}

void M4ToStr(const void* value, M4Type type, hstring& h) {
  unsigned char p[256];
  M4ToStr(value, type, p);
  h.copy_data(p + 1, p[0]);
}

void PsValToStr(const m4val* v, unsigned char* out) {
  unsigned char text[256];
  M4ToStr(v, M4UVal, text);
  const auto point = uint8_t(ThreadDecimalChar());
  out[0] = text[0];
  for (int i = 1; i <= text[0]; ++i) out[i] = text[i] == point ? '.' : text[i];
}

void DCVal(const m4val* value, hstring& debit, hstring& credit) {
  debit.copyc("");
  credit.copyc("");
  if (M4ValBlankTest(value)) return;
  if (!TestNegVal(value) || M4ValZeroTest(value)) {
    ValToStr(value, CompanyDecimals(), debit);
  } else {
    m4val n;
    NegM4Val(value, &n);
    ValToStr(&n, CompanyDecimals(), credit);
  }
}

void StripDecZeroes(hstring& text, int keep) {
  const char* data = text.data();
  int len = text.length();
  if (!data || len == 0) return;
  const void* point = memchr(data, ThreadDecimalChar(), size_t(len));
  if (!point) return;
  const int pointAt = int(static_cast<const char*>(point) - data);
  int end = len;
  while (end - pointAt - 1 > keep && data[end - 1] == '0') --end;
  if (end == pointAt + 1) end = pointAt;
  text.cut_right(len - end);
}

// ---------------------------------------------------------------------------
// Text to values

void M4FromStr(void* dst, int type, int len, const hstring& text, short set, unsigned char) {
  (void)set;
  auto* p = static_cast<unsigned char*>(dst);
  auto* v = static_cast<m4val*>(dst);
  switch (type) {
    case M4Str:
    case M4Star:
    case M4PrcStr:
    case M4MlStr:
    case M4PhoneNo:
    case M4RebStr:
      FirstChars(text, len, p);
      return;
    case M4UStr:
    case M4Period:
      FirstChars(text, len, p);
      Upr2String(p);
      return;
    case M4Code:
      FirstChars(text, len, p);
      ReplaceBytes(p, IsCodeSeparator, '_');
      Upr2String(p);
      return;
    case M4List:
    case M4TokenList: {
      hstring t = text;
      t.replace("\xE3\x80\x81", ",");
      FirstChars(t, len, p);
      ReplaceBytes(p, IsListSeparator, '_');
      Upr2String(p);
      return;
    }
    case M4StrSet: {
      unsigned char code[256];
      GetStrSetFromStr(set, text, code);
      if (code[0] > 61) code[0] = 61;  // the field holds 61 bytes
      std::memcpy(p, code, size_t(code[0]) + 1);
      return;
    }
    case M4CStr:
      text.tocstr(static_cast<char*>(dst), 255);
      return;
    case M4RLink: {
      hstring cut;
      text.left(len > 0 && len < 255 ? len : 255, cut);
      cut.topstr(reinterpret_cast<char*>(p), 255);
      return;
    }
    case M4Val: {
      const m4val parsed = ParseVal(text);
      *v = CompanyRounded(&parsed);
      return;
    }
    case M40Val:
    case M41Val:
    case M4Level:
    case M4UVal:
    case M423Val:
    case M4Qty:
    case M45Val:
    case M4Rate: {
      const int n = type == M40Val ? 0 : type == M41Val || type == M4Level ? 1 : type == M45Val ? 5
                                                                             : type == M4Rate ? 6 : 3;
      const m4val parsed = ParseVal(text);
      *v = RoundedTo(&parsed, n);
      return;
    }
    case M4NegVal: {
      const m4val parsed = ParseVal(text);
      const m4val r = RoundedTo(&parsed, 2);
      NegM4Val(&r, v);
      return;
    }
    case M4DVal: {
      const m4val parsed = ParseVal(text);
      const m4val r = RoundedTo(&parsed, 2);
      // An empty debit does not erase a credit.
      if (M4ValBlankTest(&r) && TestNegVal(v)) return;
      *v = r;
      return;
    }
    case M4CVal: {
      const m4val parsed = ParseVal(text);
      m4val r = RoundedTo(&parsed, 2);
      if (M4ValBlankTest(&r)) {
        // An empty credit erases only a credit.
        if (TestNegVal(v)) *v = r;
        return;
      }
      NegM4Val(&r, v);
      return;
    }
    case M4Long: {
      const int32_t n = text.empty() ? -1 : text.parse_long();
      std::memcpy(dst, &n, 4);
      return;
    }
    case M4NLong: {
      const int32_t n = text.parse_long();
      std::memcpy(dst, &n, 4);
      return;
    }
    case M4Int:
    case M4Mark:
    case M4Image: {
      const int16_t n = int16_t(text.parse_long());
      std::memcpy(dst, &n, 2);
      return;
    }
    case M4Set: {
      const int16_t n = SetValueOfText(set, text);
      std::memcpy(dst, &n, 2);
      return;
    }
    case M4ULong64: {
      const int64_t n = text.parse_seqnr();
      std::memcpy(dst, &n, 8);
      return;
    }
    case M4Bool:
      *p = !text.empty() && !text.eqc("0");
      return;
    case M4Date: {
      auto* d = static_cast<m4date*>(dst);
      std::memset(d, 0, sizeof *d);
      if (!text.empty()) text.parse_date(d);
      return;
    }
    case M4Time:
    case M4STime:
      if (text.empty()) p[0] = 0xFF;
      else text.parse_time(static_cast<M4TimeRec*>(dst));
      return;
    case M4Duration:
      if (text.empty()) static_cast<M4DurationRec*>(dst)->hours = -1;
      else text.parse_duration(static_cast<M4DurationRec*>(dst));
      return;
    case M4UUID:
      text.parse_uuid(static_cast<m4_uuid_t*>(dst));
      return;
    case M4CalPeriod:
      text.parse_period(static_cast<m4_period_t*>(dst));
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Fields in images

void M4DToHStr(const void* field, M4Type type, short len, hstring& out, short set) {
  out.copyc("");
  if (!field) return;
  const int base = BaseType(type);
  if (base == M4Str && type != M4StrSet) {
    out = *static_cast<const hstring*>(field);
    return;
  }
  if (base == M4StrSet || type == M4StrSet) {
    GetStrSetFromID(set, *static_cast<const hstring*>(field), nullptr, out);
    return;
  }
  if (base == M4TextField) {
    handle_dummy_struct* h;
    std::memcpy(&h, field, sizeof h);
    if (h && h != reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) out.copy(h);
    return;
  }
  M4To2Str(field, type, len, out, set);
}

void M4DToStr(const void* field, M4Type type, short len, unsigned char* out, short set) {
  out[0] = 0;
  if (!field) return;
  hstring text;
  if (BaseType(type) == M4Str) {
    // The first characters up to the length, at most 255, in one cut.
    FirstChars(*static_cast<const hstring*>(field), len > 0 && len < 255 ? len : 255, out);
    return;
  }
  M4To2Str(field, type, len, text, set);
  text.topstr(reinterpret_cast<char*>(out), 255);
}

bool M4DTextView(const void* field, M4Type type, short len, char (&digits)[16], std::string_view* text) {
  if (!field) return false;
  int64_t n = 0;
  if (BaseType(type) == M4Str) {
    // As M4DToStr cuts them.
    const auto& h = *static_cast<const hstring*>(field);
    *text = std::string_view(h.data(), size_t(FirstCharsLength(h, len > 0 && len < 255 ? len : 255)));
    return true;
  }
  if (type == M4Int || type == M4Image) {
    n = *static_cast<const int16_t*>(field);
  } else if (type == M4Long || type == M4NLong) {
    n = *static_cast<const int32_t*>(field);
    if (type == M4Long && n == -1) {
      *text = std::string_view();
      return true;
    }
  } else {
    return false;
  }
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  *text = std::string_view(digits, size_t(end - digits));
  return true;
}

void M4DFromStr(void* field, M4Type type, int len, const hstring& text, short set, unsigned char cut) {
  if (!field) return;
  if (type == M4Str) {
    *static_cast<hstring*>(field) = text;
    return;
  }
  if (BaseType(type) == M4Str) {
    unsigned char p[256];
    p[0] = 0;
    M4FromStr(p, type, cut ? len : 255, text, set, 0);
    static_cast<hstring*>(field)->copyp(reinterpret_cast<const char*>(p));
    return;
  }
  M4FromStr(field, type, len, text, set, 0);
}

void M4DFromStr(void* field, M4Type type, int len, const unsigned char* text, short set, unsigned char cut) {
  hstring h;
  h.copyp(reinterpret_cast<const char*>(text));
  M4DFromStr(field, type, len, h, set, cut);
}

void M4DFromCStr(void* field, M4Type type, int len, const char* text, short set, unsigned char cut) {
  // At most 255 bytes of the text, as a length-byte string holds: copied
  // by their length (a formatted copy cost the text-backup import about
  // a tenth of its time).
  const char* t = text ? text : "";
  hstring h;
  h.copy_data(t, int(strnlen(t, 255)));
  M4DFromStr(field, type, len, h, set, cut);
}

bool M4FromStrChangedTest(void* field, M4Type type, short len, const unsigned char* text) {
  unsigned char before[256], after[256];
  M4DToStr(field, type, len, before, len);
  M4DFromStr(field, type, len, text, len, 1);
  M4DToStr(field, type, len, after, len);
  return before[0] != after[0] || std::memcmp(before + 1, after + 1, before[0]) != 0;
}

// ---------------------------------------------------------------------------
// Raw values

int DataM4Length(const void* value, short type) {
  switch (type) {
    case M4Str:
    case M4UStr:
    case M4Star:
    case M4Code:
    case M4RLink:
    case M4PrcStr:
    case M4List:
    case M4TokenList:
    case M4PhoneNo:
    case M4RebStr:
      return static_cast<const unsigned char*>(value)[0] + 1;
    case M4CStr:
      // Scans no further than a length-byte string could reach.
      return int(strnlen(static_cast<const char*>(value), 255)) + 1;
    case M4StrSet:
      return 62;
    case M4Val:
    case M4DateTime:
    case M4DVal:
    case M4CVal:
    case M4Prcnt:
    case M4TVal:
    case M4MVal:
    case M41Val:
    case M40Val:
    case M4UVal:
    case M423Val:
    case M4NegVal:
    case M4Rate:
    case M45Val:
    case M4Qty:
    case M4Level:
      return 16;
    case M4UUID:
      return 20;
    case M4CalPeriod:
      return 12;
    case M4Date:
    case M4ULong64:
      return 8;
    case M4Duration:
      return 6;
    case M4Long:
    case M4NLong:
    case M4longDateTime:
    case M4Time:
    case M4STime:
      return 4;
    case M4Int:
    case M4Mark:
    case M4Set:
    case M4Image:
      return 2;
    default:
      return 0;
  }
}

void CopyM4Data(void* dst, const void* src, short type, short len) {
  switch (type) {
    case M4Str:
    case M4UStr:
    case M4Period:
    case M4Code:
    case M4List:
    case M4TokenList:
    case M4PhoneNo: {
      hstring text;
      text.copyp(static_cast<const char*>(src));
      static_cast<unsigned char*>(dst)[0] = 0;
      M4FromStr(dst, type, len, text, len, 0);
      return;
    }
    case M4Dummy:
      return;
    default:
      std::memmove(dst, src, size_t(DataM4Length(src, type)));
  }
}
