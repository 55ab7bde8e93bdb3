// Family 0x83: dates and times, texts and numbers, value and string sets,
// the script traces, and a few file members.
//
// Texts the members take as length-byte strings are cut to 255 bytes; a
// path is taken whole and refused, logged, when the file layer cannot
// carry it (PopPath).
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "accounting/a4transcodes.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4process.h"
#include "base/m4time.h"
#include "base/pstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4mailhooks.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "builtins/b4text_int.h"
#include "engine/d4types.h"
#include "files/f4datafolder.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "forms/g4setlists.h"
#include "records/m4convert.h"
#include "records/m4texts.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "values/m4numtext.h"
#include "values/m4serial.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

bool (*gTestMailParseHook)(const std::string& path) = nullptr;

namespace {

// ---- Dates and times ----

int current_date(glExecType* exec, unsigned char*) {
  m4date today{};
  GetCurDate(&today);
  Push_date(&today, exec);
  return 1;
}

int current_time(glExecType* exec, unsigned char*) {
  M4TimeRec now;
  SetM4TimeBlank(&now);
  GetCurM4Time(&now);
  Push_time(&now, exec);
  return 1;
}

int date_in_range(glExecType* exec, unsigned char*) {
  m4date date{}, from{}, to{};
  Pop_date(&to, exec);
  Pop_date(&from, exec);
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  Push_bool(DateInRange(&date, &from, &to), exec);
  return 1;
}

int add_day(glExecType* exec, unsigned char*) {
  const int days = Pop_long(exec);
  m4date date{}, out{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  AddDate(&date, days, &out);
  Push_date(&out, exec);
  return 1;
}

// ADDMONTH and ADDYEAR (date, count): Move shifts the date by the count.
template <void (*Move)(m4date*, int)>
int add_months_or_years(glExecType* exec, unsigned char*) {
  const int count = Pop_long(exec);
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  Move(&date, count);
  Push_date(&date, exec);
  return 1;
}

template <int Part>
int date_part(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  Push_int(Part == 0 ? date.day : Part == 1 ? date.month : date.year, exec);
  return 1;
}

template <int Part>
int time_part(glExecType* exec, unsigned char*) {
  M4TimeRec time{};
  Pop_time(&time, exec);
  if (exec->runError) return 0;
  Push_int(Part == 0 ? time.hour : Part == 1 ? time.minute : time.second, exec);
  return 1;
}

int get_date_id(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  Push_int(short(GetDateNameId(0, &date)), exec);
  return 1;
}

int time_to_val(glExecType* exec, unsigned char*) {
  M4TimeRec time{};
  Pop_time(&time, exec);
  if (exec->runError) return 0;
  m4val v;
  SetM4ValBlank(&v);
  TimeToVal(&time, &v);
  Push_val(v, exec);
  return 1;
}

int pack_str_date(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  M4ToPackStr(&date, M4Date, out);
  Push_bytes(reinterpret_cast<const char*>(out + 1), out[0], exec);
  return 1;
}

int string_to_date(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  m4date date{};
  M4FromStr(&date, M4Date, 0, text, 0, 0);
  Push_date(&date, exec);
  return 1;
}

int date_to_string(glExecType* exec, unsigned char*) {
  const std::string pattern = PopText255(exec);
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  DateToString(&date, pattern.c_str(), out);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// ---- Texts and numbers ----

int string_to_val(glExecType* exec, unsigned char*) {
  const short type = Pop_int(exec);
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  Push_val(TextToDecimal(text, type), exec);
  return 1;
}

// VALTOSTRING(value, type, thousands, decimal point, cut decimals).
int val_to_string(glExecType* exec, unsigned char*) {
  const short cut = Pop_int(exec);
  const std::string decimal = PopText255(exec);
  const std::string thousands = PopText255(exec);
  const short type = Pop_int(exec);
  m4val v;
  Pop_val(&v, exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  ValToString(&v, M4Type(DecimalTypeOr(type)), thousands.c_str(), decimal.c_str(), out, cut != 0);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

int blank_val(glExecType* exec, unsigned char*) {
  m4val v;
  SetM4ValBlank(&v);
  Push_val(v, exec);
  return 1;
}

int strip_non_digits(glExecType* exec, unsigned char*) {
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  StripNonDigits(text, text);
  Push_strp(reinterpret_cast<const char*>(text), exec);
  return 1;
}

int uppercase(glExecType* exec, unsigned char*) {
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  Upr2String(text);
  Push_strp(reinterpret_cast<const char*>(text), exec);
  return 1;
}

int convert_spec_str(glExecType* exec, unsigned char*) {
  const std::string kind = PopTextWhole(exec);
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  ConvertSpecStr(text, kind);
  Push_strp(reinterpret_cast<const char*>(text), exec);
  return 1;
}

int next_str_number(glExecType* exec, unsigned char*) {
  const bool zeros = Pop_bool(exec) != 0;
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  if (zeros)
    NextM4NumberWithZeros(text, out);
  else
    NextM4Number(text, out);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// CHARACTERMATCH(text, pattern, position): byte position from 1.
int character_match(glExecType* exec, unsigned char*) {
  const short position = Pop_int(exec);
  const std::string pattern = PopText255(exec);
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  const bool match = position >= 1 && size_t(position) <= text.size() && !pattern.empty() &&
                     text[size_t(position) - 1] == pattern[0];
  Push_bool(match, exec);
  return 1;
}

int set_in_set(glExecType* exec, unsigned char*) {
  const std::string list = PopTextWhole(exec);
  const std::string set = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(SetInSet(list, set), exec);
  return 1;
}

int str_tr_code(glExecType* exec, unsigned char*) {
  const short code = Pop_int(exec);
  if (exec->runError) return 0;
  PushText(StrTRCode(code), exec);
  return 1;
}

template <int End>
int trans_in_range(glExecType* exec, unsigned char*) {
  const std::string range = PopText255(exec);
  if (exec->runError) return 0;
  const TransRange r = Split2Trans(range);
  switch (End) {
    case 0: Push_long(r.firstNumber, exec); break;
    case 1: Push_long(r.lastNumber, exec); break;
    case 2: Push_int(short(r.firstType), exec); break;
    default: Push_int(short(r.lastType), exec); break;
  }
  return 1;
}

// ---- Value sets and string sets ----

int set_from_string(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  const short set = Pop_int(exec);
  if (exec->runError) return 0;
  int16_t value = 0;
  M4FromStr(&value, M4Set, 255, text, set, 0);
  Push_int(value, exec);
  return 1;
}

int string_from_set(glExecType* exec, unsigned char*) {
  int16_t value = Pop_int(exec);
  const short set = Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  M4To2Str(&value, M4Set, 255, out, set);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// StringSetFromString(set, text): the stored code of the text.
int string_set_from_string(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  const short set = Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char out[257] = {0};
  M4FromStr(out, M4StrSet, 255, text, set, 0);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// Index 176 (set, code): the text of the stored code.
int string_from_string_set(glExecType* exec, unsigned char*) {
  unsigned char code[257] = {0};
  Pop_strp(reinterpret_cast<char*>(code), exec);
  const short set = Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char out[256] = {0};
  M4To2Str(code, M4StrSet, 255, out, set);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

// ---- Traces (written to the log until the report output layer lands) ----

void LogTrace(const char* member, const std::string& first, const std::string& second) {
  if (first.empty() && second.empty()) return;
  std::string line = std::string(member) + ": " + first;
  if (!second.empty()) line += " " + second;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

int trace(glExecType* exec, unsigned char*) {
  const std::string value = PopText255(exec);
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  LogTrace("TRACE", text, value);
  return 1;
}

int stop_alert(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  LogTrace("StopAlert", text, "");
  return 1;
}

int maint_trace(glExecType* exec, unsigned char*) {
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  LogTrace("MAINTTRACE", text, "");
  return 1;
}

int user_trace(glExecType* exec, unsigned char*) {
  const short n = Pop_int(exec);
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  if (!text.empty()) LogTrace("UserTrace", text, std::string("(").append(std::to_string(n)).append(")"));
  return 1;
}

// ---- Files and programs ----

int run_program(glExecType* exec, unsigned char*) {
  hstring args;
  Pop_m4str(args, exec);
  const std::string program = PopTextWhole(exec);
  if (exec->runError) return 0;
  RunProgram(program.c_str(), args, hstring(), nullptr);
  return 1;
}

int file_name_in_dir(glExecType* exec, unsigned char*) {
  const int n = Pop_long(exec);
  hstring folder;
  Pop_m4str(folder, exec);
  if (exec->runError) return 0;
  hstring name;
  M4GetFileFromDir(folder, n, name, true, false);
  Push_hstr(name, exec);
  return 1;
}

int file_md5(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "GETFILEMD5", &path);
  if (exec->runError) return 0;
  unsigned char digest[17] = {0};
  unsigned char text[256] = {0};
  if (ok && F4GetFileMD5(PathAsPstr(path).data(), digest)) md5_to_pstr(digest + 1, text);
  Push_strp(reinterpret_cast<const char*>(text), exec);
  return 1;
}

// Index 242 (path): whether the file or folder exists.
int file_exists(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "FileExists", &path);
  if (exec->runError) return 0;
  Push_bool(ok && F4FileExists(PathAsPstr(path).data()), exec);
  return 1;
}

// Index 249 (path): reads the file as a mail and releases the result;
// nothing is stored (a check of the mail reader on a saved message).
int test_mail_parse(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "TESTMAILPARSE", &path);
  if (exec->runError) return 0;
  if (ok && gTestMailParseHook) gTestMailParseHook(path);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 20, user_trace},
    {0x83, 21, current_date},
    {0x83, 24, date_in_range},
    {0x83, 25, pack_str_date},
    {0x83, 32, set_in_set},
    {0x83, 43, add_day},
    {0x83, 45, add_months_or_years<AddMonthsClamped>},
    {0x83, 46, add_months_or_years<AddYearsClamped>},
    {0x83, 50, str_tr_code},
    {0x83, 56, character_match},
    {0x83, 60, date_part<2>},
    {0x83, 63, string_to_date},
    {0x83, 65, date_part<0>},
    {0x83, 66, date_part<1>},
    {0x83, 67, trans_in_range<0>},
    {0x83, 68, trans_in_range<1>},
    {0x83, 69, trans_in_range<2>},
    {0x83, 70, trans_in_range<3>},
    {0x83, 73, string_to_val},
    {0x83, 79, current_time},
    {0x83, 81, text_to_number<short, M4Int, Push_int>},
    {0x83, 87, date_to_string},
    {0x83, 88, val_to_string},
    {0x83, 89, strip_non_digits},
    {0x83, 95, uppercase},
    {0x83, 96, convert_spec_str},
    {0x83, 106, trace},
    {0x83, 109, maint_trace},
    {0x83, 117, get_date_id},
    {0x83, 119, time_to_val},
    {0x83, 121, blank_val},
    {0x83, 138, next_str_number},
    {0x83, 157, stop_alert},
    {0x83, 173, set_from_string},
    {0x83, 174, string_from_set},
    {0x83, 175, string_set_from_string},
    {0x83, 176, string_from_string_set},
    {0x83, 211, run_program},
    {0x83, 214, time_part<0>},
    {0x83, 215, time_part<1>},
    {0x83, 216, time_part<2>},
    {0x83, 242, file_exists},
    {0x83, 249, test_mail_parse},
    {0x83, 252, file_name_in_dir},
    {0x83, 254, file_md5},
};

}  // namespace

BuiltinCases Text83Cases() { return {kCases, int(std::size(kCases))}; }
