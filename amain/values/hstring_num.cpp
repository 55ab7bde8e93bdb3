// hstring appenders and parsers of numbers, dates, times and identifiers.
// Each formats into a length-byte scratch string with the helper named
// and appends its bytes, or hands the string, cut to 255 bytes, to a
// length-byte parser.
#include <atomic>
#include <cstring>

#include "base/hstring.h"
#include "values/m4pnum.h"
#include "values/m4textsearch.h"
#include "base/pstring.h"
#include "base/utf8.h"
#include "values/m4date.h"
#include "values/m4dateparse.h"
#include "values/m4datetext.h"
#include "values/m4numtext.h"

namespace {

// A length-byte scratch string (byte 0 the length), empty; the bytes
// past the length are never read.
struct Scratch {
  unsigned char p[256];
  Scratch() { p[0] = 0; }
  const char* pstr() const { return reinterpret_cast<const char*>(p); }
};

// n at exactly width digits (strPLcat2).
void Field(Scratch& s, int n, int width) { strPLcat2(s.p, n, width); }

void Sep(Scratch& s, const char* sep) { strPCcat(s.p, sep ? sep : ""); }

// The string as the length-byte text the parsers read.
struct AsPstr {
  unsigned char p[256];
  explicit AsPstr(const hstring& h) { h.topstr(reinterpret_cast<char*>(p), 255); }
};

}  // namespace

// ---- Numbers ----

hstring& hstring::catlong(int v) { return catint64(v); }

hstring& hstring::catuint32(unsigned v) { return catint64(int64_t(v)); }

hstring& hstring::catint64(long long v) {
  char text[kInt64MaxText];
  return cat_data(text, Int64ToText(int64_t(v), text));
}

hstring& hstring::catlong2(int v, int w) {
  Scratch s;
  Field(s, v, w);
  return catp(s.pstr());
}

hstring& hstring::catfrac(int v, int d) {
  Scratch s;
  strPLfraccat(s.p, v, d);
  return catp(s.pstr());
}

hstring& hstring::catval(const m4val* v) {
  Scratch s;
  ValToStr(v, 2, s.p);
  return catp(s.pstr());
}

hstring& hstring::cat_ticks(int ms) {
  catfrac(ms, 3);
  return catchr('s');
}

hstring& hstring::cat_dp(int p) {
  uint32_t bits = uint32_t(p);
  uint64_t offset = uint64_t(bits & ~0x1FFu) + (uint64_t(bits & 0x1FFu) << 32);
  return catint64(int64_t(offset));
}

// ---- Hexadecimal ----

hstring& hstring::cathex(int v) { return catchr(ToHex(v)); }

hstring& hstring::catlongashex(int v) {
  for (int shift = 28; shift >= 0; shift -= 4) catchr(ToHex(int(uint32_t(v) >> shift & 15)));
  return *this;
}

hstring& hstring::catptrashex(const void* p) {
  uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(p));
  for (int shift = 60; shift >= 0; shift -= 4) catchr(ToHex(int(bits >> shift & 15)));
  return *this;
}

hstring& hstring::catmemashex(const void* p, int n) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  for (int i = 0; i < n; i++) {
    catchr(ToHex(bytes[i] >> 4));
    catchr(ToHex(bytes[i] & 15));
  }
  return *this;
}

// ---- Characters and texts ----

hstring& hstring::catunichar(int cp) {
  char bytes[4];
  return cat_data(bytes, UnicharToUtf8(cp, bytes, 4));
}

namespace {

std::atomic<void (*)(hstring&, int)> g_interfaceText{nullptr};
std::atomic<void (*)(const m4date*, unsigned char*)> g_currentDateText{nullptr};

}  // namespace

void SetInterfaceTextSource(void (*text)(hstring& out, int number)) { g_interfaceText = text; }

void SetCurrentDateTextSource(void (*text)(const m4date* date, unsigned char* out)) { g_currentDateText = text; }

hstring& hstring::catsstring(int n) {
  if (n == 0) return *this;
  void (*source)(hstring&, int) = g_interfaceText.load();
  if (!source) return *this;
  hstring text;
  source(text, n);
  return cat(text);
}

// ---- Dates, times and identifiers ----

hstring& hstring::cattime(const M4TimeRec* t) { return cattime(t, 3); }

hstring& hstring::cattime(const M4TimeRec* t, int n) {
  const int fields[3] = {t->hour, t->minute, t->second};
  Scratch s;
  for (int i = 0; i < n && i < 3; i++) {
    if (i > 0) strPchrcat(s.p, ':');
    Field(s, fields[i], 2);
  }
  return catp(s.pstr());
}

hstring& hstring::catdate(const m4date* d) {
  Scratch s;
  Field(s, d->year, 4);
  strPchrcat(s.p, '-');
  Field(s, d->month, 2);
  strPchrcat(s.p, '-');
  Field(s, d->day, 2);
  return catp(s.pstr());
}

hstring& hstring::catdate_curfmt(const m4date* d) {
  Scratch s;
  if (void (*text)(const m4date*, unsigned char*) = g_currentDateText.load()) text(d, s.p);
  else DateToStr(d, s.p);
  return catp(s.pstr());
}

hstring& hstring::catdatetime(const DateM4TimeRec* dt, const char* dsep, const char* tsep) {
  Scratch s;
  Field(s, dt->year, 4);
  Sep(s, dsep);
  Field(s, dt->month, 2);
  Sep(s, dsep);
  Field(s, dt->day, 2);
  strPchrcat(s.p, ' ');
  Field(s, dt->hour, 2);
  Sep(s, tsep);
  Field(s, dt->minute, 2);
  Sep(s, tsep);
  Field(s, dt->second, 2);
  return catp(s.pstr());
}

hstring& hstring::catuuid(const m4_uuid_t& id) {
  Scratch s;
  UUIDToPStr(&id, s.p, true);
  return catp(s.pstr());
}

// ---- Parsing ----

void hstring::parse_time(M4TimeRec* t) const { StrToTime(AsPstr(*this).p, t); }

void hstring::parse_duration(M4DurationRec* d) const { StrToDuration(AsPstr(*this).p, d); }

void hstring::parse_date(m4date* d) const { StrToDate(AsPstr(*this).p, d); }

void hstring::parse_uuid(m4_uuid_t* id) const {
  // Read in place up to the 255 bytes a length-byte string holds (a
  // longer text is cut as the length-byte parsers see it).
  if (length() <= 255) UUIDFromText(id, reinterpret_cast<const unsigned char*>(length() ? data() : ""), size_t(length()));
  else UUIDFromPStr(id, AsPstr(*this).p);
}

void hstring::parse_period(m4_period_t* p) const { CalPeriodFromPStr(p, AsPstr(*this).p); }

int hstring::parse_long() const { return StrToLongInt(AsPstr(*this).p); }

int64_t hstring::parse_seqnr() const { return StrToInt64(AsPstr(*this).p, false); }
