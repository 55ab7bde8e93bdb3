#include "links/l4reccode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "accounting/a4dispnr.h"
#include "base/hstring.h"
#include "values/m4split.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4dbapi.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "base/m4baseenv.h"
#include "defs/d8defsenv.h"
#include "users/m4session.h"
#include "values/m4date.h"
#include "values/m4numtext.h"

namespace {

void SetP(hstring& out, const unsigned char* p) { out.copy_data(p + 1, p[0]); }

// The light bookkeeping edition is told by its product name.
bool LightBookkeeping() {
  const hstring& name = gdefsp->productName;
  const std::string text = name.data() ? std::string(name.data(), size_t(name.length())) : std::string();
  return IsQuilo() && text.find("Light") != std::string::npos;
}

uint16_t Swap(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

}  // namespace

void RegisterCode(const FileDesc2* reg, const void* image, hstring& out) {
  out.copyc("");
  if (!reg || !image) return;
  unsigned char p[256] = {0};
  const std::string name = reg->cname;
  if (name == "TRVc") {
    if (TRExtYc(reg, image, p)) SetP(out, p);
    return;
  }
  if (name == "LiqInfoVc") {
    if (LiqInfoExtYc(reg, image, p)) SetP(out, p);
    return;
  }
  if (name == "RLinkVc") {
    out.copyc("Record Linking");
    return;
  }
  if (name == "NotepadVc") return;
  if (name == "IVVc" && LightBookkeeping() && FieldNameDescC(reg, "OfficialSerNr")) {
    hstring serial;
    F4GetStr(reg, image, "OfficialSerNr", serial);
    if (!serial.empty()) {
      out = serial;
      return;
    }
  }
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key || key->segCount < 1) return;
  const KeySeg& seg = KeySegs(key)[0];
  if (seg.segFo < 0) return;
  const FieldDesc* f = FieldFoDesc(reg, seg.segFo);
  const int type = f ? f->type : seg.segType;
  const int length = f ? f->length : 0;
  M4DToStr(static_cast<const char*>(image) + seg.segFo, M4Type(type), short(length), p, 0);
  SetP(out, p);
}

void RegisterCode(const record& r, hstring& out) { RegisterCode(r.get_fnr(), r.get_const_dpr(), out); }

void RegisterCodeP(const FileDesc2* reg, const void* image, unsigned char* out) {
  if (!out) return;
  hstring code;
  RegisterCode(reg, image, code);
  const int n = code.length() > 255 ? 255 : code.length();
  out[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(out + 1, code.data(), size_t(n));
}

void RegisterAppCode(const FileDesc2*, const void*, hstring&) {}

void ClearPageSetup(const char* repname) {
  if (!repname || !BlockDatabaseOpen(int16_t(GetThreadCompno()))) return;
  FileDesc2* reg = NameToVc(gdefsp, "PageSetupVc");
  if (!reg || !FieldNameDescC(reg, "Sign") || !FieldNameDescC(reg, "Platform") || !FieldNameDescC(reg, "repname"))
    return;
  char sign[64] = {0};
  if (PageSetupSharing() == 1) std::strcpy(sign, "XXX");
  else SetUserSign(sign);
  auto remove = [&](int platform) {
    record r(reg);
    hstring h;
    F4SetStr(reg, r.get_dpr(), "Sign", h.copyc(sign));
    F4SetInt(reg, r.get_dpr(), "Platform", int16_t(platform));
    F4SetStr(reg, r.get_dpr(), "repname", h.copyc(repname));
    if (m4_ReadFirstLPMain(reg, r.get_dpr(), 3, kIxExact, nullptr, nullptr)) m4_DeletePost(reg, r.get_dpr());
  };
  const int mode = GetClientMode();
  if (mode == 1) remove(2);
  remove(mode);
}

int16_t DateGetIntMonth(const m4date* date) {
  if (!date || date->year == 0) return 0;
  return int16_t(date->year * 12 + date->month - 23761);
}

void IntMonthToDate(int16_t n, m4date* date) {
  if (!date) return;
  date->year = int16_t(1980 + n / 12);
  date->month = int16_t(n - 12 * (n / 12) + 1);
  date->day = 1;
  date->reserved = 0;
}

int CompDateNTime(const m4date* d1, const M4TimeRec* t1, const m4date* d2, const M4TimeRec* t2) {
  const int c = DateComp(d1, d2);
  if (c != 0) return c < 0 ? -1 : 1;
  const int t = TimeComp(t1, t2);
  return t < 0 ? -1 : t > 0 ? 1 : 0;
}

void CompanyDateAt(const m4date* today, const M4TimeRec* now, double offsetHours, m4date* out) {
  const int32_t seconds = int32_t(std::trunc(offsetHours * 3600.0));
  M4TimeRec shifted{};
  // AddSeconds counts the days passed in either direction.
  int days = AddSeconds(now, seconds, &shifted);
  if (seconds < 0) days = -days;
  AddDate(today, days, out);
}

void GetCurCompanyDate(m4date* date) {
  if (!date) return;
  hstring text;
  double hours = 0;
  if (M4BlockGetText(GetThreadCompno(), "CompanyTimezoneBlock", "OffsetFromServer", text) && !text.empty()) {
    const std::string s(text.data(), size_t(text.length()));
    hours = std::strtod(s.c_str(), nullptr);
  }
  m4date today{};
  GetCurDate(&today);
  short h = 0, m = 0, s = 0, ms = 0;
  GetCurTime(&h, &m, &s, &ms);
  const M4TimeRec now{int8_t(h), int8_t(m), int8_t(s), 0};
  CompanyDateAt(&today, &now, hours, date);
}

void FormatTimeText(int hour, int minute, int second, int ms, bool withSeconds, bool fraction, hstring& out) {
  char buf[32];
  if (!withSeconds) std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  else if (!fraction) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", hour, minute, second, ms);
  out.copyc(buf);
}

void GetCurTimeStr(hstring& out) {
  short h = 0, m = 0;
  GetCurTime(&h, &m, nullptr, nullptr);
  FormatTimeText(h, m, 0, 0, false, false, out);
}

void GetCurTimeSecStr(hstring& out, bool fraction) {
  short h = 0, m = 0, s = 0, ms = 0;
  GetCurTime(&h, &m, &s, &ms);
  FormatTimeText(h, m, s, ms, true, fraction, out);
}

void PrepareLogTime(hstring& out, bool seconds) {
  m4date today{};
  GetCurDate(&today);
  unsigned char date[256] = {0};
  const unsigned char dash[2] = {1, '-'};
  DoDateToStr(&today, dateorder_t(2), true, true, true, dash, date);
  hstring time;
  if (seconds) GetCurTimeSecStr(time, gbasep->cmd.logMilliseconds != 0);
  else GetCurTimeStr(time);
  out.copy_data(date + 1, date[0]);
  out.catc(" ");
  out.cat(time);
  out.catc(" ");
}

void PrepareLogTime(hstring& out) { PrepareLogTime(out, true); }

bool IsOstrel3(bool flag) {
  const int t = ProgramType();
  const bool in = t == 4 || t == 7 || t == 8 || t == 9 || t == 13 || t == 16;
  return in ? flag : !flag;
}

bool IsOstrel(bool flag) { return IsOstrel3(flag) || IsQuilo(); }

namespace {

bool CodeLabel(const char* regName, const unsigned char* list, const char* n, unsigned char* out) {
  if (!list || !out) return false;
  std::memcpy(out, list, size_t(list[0]) + 1);
  const int32_t want = n ? CStrToLongInt(n) : 0;
  int16_t pos = 1;
  for (int found = 0; pos <= list[0];) {
    unsigned char code[256] = {0};
    const int16_t before = pos;
    ExtractObj(list, &pos, code);
    if (code[0] == 0) return false;
    if (++found == want) {
      FileDesc2* reg = NameToVc(gdefsp, regName);
      if (reg && FieldNameDescC(reg, "Code") && FieldNameDescC(reg, "Comment")) {
        record r(reg);
        hstring h;
        F4SetStr(reg, r.get_dpr(), "Code", h.copy_data(code + 1, code[0]));
        if (m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
          hstring comment;
          F4GetStr(reg, r.get_dpr(), "Comment", comment);
          const int len = comment.length() > 255 ? 255 : comment.length();
          out[0] = static_cast<unsigned char>(len);
          if (len) std::memcpy(out + 1, comment.data(), size_t(len));
        }
      }
      return true;
    }
    if (pos <= before) break;
  }
  return false;
}

}  // namespace

bool SetTRObjsLabel(const unsigned char* list, const char* n, unsigned char* out) {
  return CodeLabel("OTVc", list, n, out);
}
bool SetVARINLabel(const unsigned char* list, const char* n, unsigned char* out) {
  return CodeLabel("VARGVc", list, n, out);
}

void D4PutDate(void* dst, const m4date* date) {
  if (!dst || !date) return;
  const uint16_t v[3] = {Swap(uint16_t(date->day)), Swap(uint16_t(date->month)), Swap(uint16_t(date->year))};
  std::memcpy(dst, v, sizeof v);
}

void D4GetDate(m4date* date, const void* src) {
  if (!date || !src) return;
  uint16_t v[3];
  std::memcpy(v, src, sizeof v);
  date->day = int16_t(Swap(v[0]));
  date->month = int16_t(Swap(v[1]));
  date->year = int16_t(Swap(v[2]));
}

void D4PutTime(void* dst, const M4TimeRec* time) {
  if (dst && time) std::memcpy(dst, time, sizeof *time);
}

void D4GetTime(M4TimeRec* time, const void* src) {
  if (time && src) std::memcpy(time, src, sizeof *time);
}
