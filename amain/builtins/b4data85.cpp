// Family 0x85: digests and encodings, certificates and signatures, byte
// areas, XML attributes, plain text, record identifiers, dates and
// durations, processes and folders.
//
// Area positions come from scripts and are checked as in b4area84.cpp:
// reads stay inside the area.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "base/m4filelock.h"
#include "engine/d4thread.h"
#include "files/f4areafile.h"
#include "records/m4image.h"
#include "base/m4lang.h"
#include "base/m4process.h"
#include "values/m4split.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "builtins/b4text_int.h"
#include "builtins/b4tree_int.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "impex/i4texttools.h"
#include "mail/n4emailaddr.h"
#include "records/m4dbapi.h"
#include "sync/y4syncglue.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "values/m4md5.h"
#include "values/m4numtext.h"
#include "values/m4sha.h"
#include "values/m4sign.h"
#include "values/m4xml.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// ---- Digests and encodings ----

int hmac_sha1_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  hstring key;
  Pop_m4str(key, exec);
  if (exec->runError) return 0;
  hstring out;
  HMACSHA1Area(key, area, out);
  Push_hstr(out, exec);
  return 1;
}

template <bool Encode>
int url_code(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  if (Encode)
    text.urlencode();
  else
    text.urldecode();
  Push_hstr(text, exec);
  return 1;
}

// AREABASE64DECODE(source, destination) and AREABASE64ENCODE(destination,
// source): the two members take their areas in opposite orders.
template <bool Encode>
int area_base64(glExecType* exec, unsigned char*) {
  m4area* second = Pop_area(exec);
  m4area* first = Pop_area(exec);
  if (exec->runError) return 0;
  if (Encode)
    AreaBase64Encode(second, first);
  else
    AreaBase64Decode(first, second);
  return 1;
}

// ---- Certificates and signatures ----

// CRYPTPKCS7SIGN(content, output, certificate, key, password, detached).
int pkcs7_sign(glExecType* exec, unsigned char*) {
  const bool detached = Pop_bool(exec) != 0;
  hstring password, key, certificate, output, content;
  Pop_m4str(password, exec);
  Pop_m4str(key, exec);
  Pop_m4str(certificate, exec);
  Pop_m4str(output, exec);
  Pop_m4str(content, exec);
  if (exec->runError) return 0;
  Push_bool(CryptPKCS7Sign(content, output, certificate, key, password, detached), exec);
  return 1;
}

int x509_detail(glExecType* exec, unsigned char*) {
  const short format = Pop_int(exec);
  const short detail = Pop_int(exec);
  hstring password, certificate;
  Pop_m4str(password, exec);
  Pop_m4str(certificate, exec);
  if (exec->runError) return 0;
  hstring out;
  CryptX509GetDetail(certificate, password, out, detail, format);
  Push_hstr(out, exec);
  return 1;
}

int rsa_private_encrypt(glExecType* exec, unsigned char*) {
  RsaAreaArgs a;
  if (!PopRsaAreaArgs(exec, a)) return 0;
  hstring out;
  if (!CryptRSAPrivateEncrypt(a.area, a.key, a.password, a.format, out, 0)) out = hstring();
  Push_hstr(out, exec);
  return 1;
}

int saft_hash(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring out;
  if (!CryptSAFTHash(area, out)) out = hstring();
  Push_hstr(out, exec);
  return 1;
}

int saft_hash_key_version(glExecType* exec, unsigned char*) {
  Push_int(short(CryptSAFTHashKeyVersion()), exec);
  return 1;
}

// ---- Byte areas ----

// ADDFILETOAREA(file name, area, Base64 flag): with the flag the file is
// appended as Base64 lines of 64 characters.
int add_file_to_area(glExecType* exec, unsigned char*) {
  const bool base64 = Pop_bool(exec) != 0;
  m4area* area = Pop_area(exec);
  std::string path;
  const bool ok = PopPath(exec, "ADDFILETOAREA", &path);
  if (exec->runError) return 0;
  if (ok) AddFileToArea(PathAsPstr(path).data(), area, base64, true);
  return 1;
}

// GETTHREADSCRTXTH(area): the screen text goes into the area once.
int thread_screen_text(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h && h != reinterpret_cast<handle_dummy_struct*>(-1)) {
    AddToM4Area(area, h, HandleSize(h));
    DisposeThreadScrTxtH();
  }
  return 1;
}

int zms_add_uuid(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  Pop_uuid(&id, exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  AddToM4Area(area, id.bytes, 20);
  return 1;
}

// ZMSGETUUID(area, position): missing bytes read as zero.
int zms_get_uuid(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  m4_uuid_t id{};
  const int64_t size = M4AreaGetSize(area);
  if (position >= 0 && position < size) {
    const int n = int(size - position < 20 ? size - position : 20);
    M4AreaGetBlock(area, area, id.bytes, n, int(position));
  }
  Push_uuid(&id, exec);
  return 1;
}

// A by-reference long integer argument: its cell, or null (logged by the
// pop) when the top is not a reference.
stack_atom* PopLongRef(glExecType* exec) {
  stack_atom* cell = Pop_vararg2(exec);
  if (cell && cell->type != STYP_LONGINT) return nullptr;
  return cell;
}

// GETPSTRFROMAREA(area, &position).
int pstr_from_area(glExecType* exec, unsigned char*) {
  stack_atom* position = PopLongRef(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring out;
  if (position && position->lval >= 0 && int64_t(position->lval) < int64_t(M4AreaGetSize(area)))
    position->lval = M4AreaGetPString(area, position->lval, out);
  Push_hstr(out, exec);
  return 1;
}

// FINDSTRINGINAREA(text, area): the whole text is sought.
int find_string_in_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_long(FindStringInArea(area, text.c_str()), exec);
  return 1;
}

// OutAreaToFile(area, file name, flag): written here; the file of a client
// is its own.
int out_area_to_file(glExecType* exec, unsigned char*) {
  const short flag = Pop_int(exec);
  std::string path;
  const bool ok = PopPath(exec, "OutAreaToFile", &path);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (ok && !WriteAreaToFile(area, HstrOf(path), (flag & 0xFF) != 0)) {
    const std::string line = "OutAreaToFile: the file " + path + " could not be written";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return 1;
}

// ADDRESTAURANTTABLETOAREA(area, four integers, long, four texts): the
// table layout as four 16-bit and one 32-bit integer, big-endian, then the
// texts as four length-byte fields of 256 bytes each (zero-filled).
int add_table_layout(glExecType* exec, unsigned char*) {
  std::string texts[4];
  for (int i = 3; i >= 0; i--) texts[i] = PopText255(exec);
  const int32_t last = Pop_long(exec);
  int16_t numbers[4];
  for (int i = 3; i >= 0; i--) numbers[i] = Pop_int(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  for (int16_t n : numbers) {
    const unsigned char b[2] = {uint8_t(uint16_t(n) >> 8), uint8_t(n)};
    AddToM4Area(area, b, 2);
  }
  const unsigned char l[4] = {uint8_t(uint32_t(last) >> 24), uint8_t(uint32_t(last) >> 16), uint8_t(uint32_t(last) >> 8),
                              uint8_t(last)};
  AddToM4Area(area, l, 4);
  for (const std::string& t : texts) {
    unsigned char field[256] = {0};
    field[0] = uint8_t(t.size());
    std::memcpy(field + 1, t.data(), t.size());
    AddToM4Area(area, field, 256);
  }
  return 1;
}

// ---- XML ----

int xml_count_attributes(glExecType* exec, unsigned char*) {
  hstring path;
  Pop_m4str(path, exec);
  XmlRef tree(Pop_xml(exec));
  if (exec->runError) return 0;
  Push_long(tree ? tree->count_attributes(path) : 0, exec);
  return 1;
}

// ---- Text ----

int trim(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  text.trim();
  Push_hstr(text, exec);
  return 1;
}

int lowercase(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  LowercaseStr(text);
  Push_hstr(text, exec);
  return 1;
}

int byte_from_string(glExecType* exec, unsigned char*) {
  const short position = Pop_int(exec);
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  const int byte = position >= 0 && position < text.length() ? static_cast<unsigned char>(text.data()[position]) : -1;
  Push_int(short(byte), exec);
  return 1;
}

int extract_email_address(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  PushText(ExtractEMailAddress(text), exec);
  return 1;
}

// GetNextSubstring(text, &position, separator, &part).
int next_substring(glExecType* exec, unsigned char*) {
  stack_atom* part = Pop_vararg2(exec);
  hstring separator;
  Pop_m4str(separator, exec);
  stack_atom* position = PopLongRef(exec);
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  if (!part || part->type != STYP_STR || !position) {
    Push_bool(false, exec);
    return 1;
  }
  int at = position->lval < 0 ? 0 : position->lval;
  hstring piece;
  ExtractSeparatedObj(text, separator, &at, piece);
  position->lval = at;
  Put_str(reinterpret_cast<const unsigned char*>(piece.data()), piece.length(), part);
  Push_bool(at < text.length() || piece.length() > 0, exec);
  return 1;
}

int string_is_date(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  Push_bool(StringIsDate(text), exec);
  return 1;
}

int string_to_long_wrap(glExecType* exec, unsigned char*) {
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  Push_long(StrToLongInt(text, true), exec);
  return 1;
}

int long_to_hex(glExecType* exec, unsigned char*) {
  const int value = Pop_long(exec);
  if (exec->runError) return 0;
  hstring out;
  out.catlongashex(value);
  Push_hstr(out, exec);
  return 1;
}

// ---- Record identifiers ----

int string_to_uuid(glExecType* exec, unsigned char*) {
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  if (exec->runError) return 0;
  m4_uuid_t id{};
  UUIDFromPStr(&id, text);
  Push_uuid(&id, exec);
  return 1;
}

int blank_uuid(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  Pop_uuid(&id, exec);
  if (exec->runError) return 0;
  bool blank = true;
  for (uint8_t b : id.bytes) blank = blank && b == 0;
  Push_bool(blank, exec);
  return 1;
}

int make_uuid(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  MakeUUID(GetThreadDV(), &id);
  Push_uuid(&id, exec);
  return 1;
}

// ---- Dates and durations ----

int convert_date(glExecType* exec, unsigned char*) {
  const short to = Pop_int(exec);
  m4date date{};
  Pop_date(&date, exec);
  const short from = Pop_int(exec);
  if (exec->runError) return 0;
  ConvertDate(from, &date, to);
  Push_date(&date, exec);
  return 1;
}

int count_days_in_month(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  const short calendar = Pop_int(exec);
  if (exec->runError) return 0;
  Push_int(short(M4DaysInMonth2(calendar, &date)), exec);
  return 1;
}

int16_t PopTextAsInt(glExecType* exec) {
  unsigned char text[256] = {0};
  Pop_strp(reinterpret_cast<char*>(text), exec);
  return int16_t(StrToLongInt(text, true));
}

int is_leap_year(glExecType* exec, unsigned char*) {
  const int16_t year = PopTextAsInt(exec);
  if (exec->runError) return 0;
  Push_bool(IsLeapYear(year), exec);
  return 1;
}

int days_in_month(glExecType* exec, unsigned char*) {
  const int16_t month = PopTextAsInt(exec);
  const int16_t year = PopTextAsInt(exec);
  if (exec->runError) return 0;
  Push_int(short(month >= 1 && month <= 12 ? M4DaysInMonth(year, month) : 0), exec);
  return 1;
}

int calendar_system(glExecType* exec, unsigned char*) {
  Push_int(DateOrder(), exec);
  return 1;
}

int set_duration(glExecType* exec, unsigned char*) {
  const short hundredths = Pop_int(exec);
  const short seconds = Pop_int(exec);
  const short minutes = Pop_int(exec);
  const short hours = Pop_int(exec);
  if (exec->runError) return 0;
  M4DurationRec d{};
  d.hours = hours;
  d.minutes = int8_t(minutes);
  d.seconds = int8_t(seconds);
  d.hundredths = int8_t(hundredths);
  Push_duration(&d, exec);
  return 1;
}

// ---- Processes and folders ----

int file_is_locked(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "FILEISLOCKED", &path);
  if (exec->runError) return 0;
  Push_bool(ok && FileIsLocked(HstrOf(path)), exec);
  return 1;
}

int pid_is_running(glExecType* exec, unsigned char*) {
  const int pid = Pop_long(exec);
  if (exec->runError) return 0;
  Push_bool(PidIsRunning(pid), exec);
  return 1;
}

// STARTEXTERNALPROCESS(program, arguments, folder, entry name, flags): the
// process id, 0 when it did not start.
int start_process(glExecType* exec, unsigned char*) {
  const int flags = Pop_long(exec);
  hstring name0, folder, args, program;
  Pop_m4str(name0, exec);
  Pop_m4str(folder, exec);
  Pop_m4str(args, exec);
  Pop_m4str(program, exec);
  if (exec->runError) return 0;
  int pid = 0;
  const std::string path(program.data(), size_t(program.length()));
  if (!DoRunProgram(path.c_str(), args, folder, flags | kExtProcNoWait, name0, &pid, true)) pid = 0;
  Push_long(pid, exec);
  return 1;
}

template <bool Force>
int stop_process(glExecType* exec, unsigned char*) {
  const int pid = Pop_long(exec);
  if (exec->runError) return 0;
  StopExternalProcess(pid, Force);
  return 1;
}

int create_folder(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "CREATEFOLDER", &path);
  if (exec->runError) return 0;
  Push_bool(ok && F4CreateDir(PathAsPstr(path).data()) == 0, exec);
  return 1;
}

// DELETEFOLDER(path): a path the file layer cannot carry whole is refused,
// so a long path never shortens to one of its parents.
int delete_folder(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "DELETEFOLDER", &path);
  if (exec->runError) return 0;
  Push_bool(ok && !path.empty() && F4DeleteRecursive(PathAsPstr(path).data()) == 0, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 3, hmac_sha1_area},
    {0x85, 6, url_code<true>},
    {0x85, 7, url_code<false>},
    {0x85, 15, add_file_to_area},
    {0x85, 17, area_base64<false>},
    {0x85, 19, thread_screen_text},
    {0x85, 20, file_is_locked},
    {0x85, 21, pid_is_running},
    {0x85, 24, blank_uuid},
    {0x85, 25, zms_add_uuid},
    {0x85, 26, zms_get_uuid},
    {0x85, 34, area_base64<true>},
    {0x85, 35, tree_get_area<XmlTreeKind>},
    {0x85, 52, start_process},
    {0x85, 53, stop_process<false>},
    {0x85, 54, stop_process<true>},
    {0x85, 57, byte_from_string},
    {0x85, 64, trim},
    {0x85, 65, pkcs7_sign},
    {0x85, 66, x509_detail},
    {0x85, 77, string_to_uuid},
    {0x85, 88, pstr_from_area},
    {0x85, 104, find_string_in_area},
    {0x85, 111, set_duration},
    {0x85, 133, lowercase},
    {0x85, 141, area_to_text<MD5Area>},
    {0x85, 149, rsa_private_encrypt},
    {0x85, 153, extract_email_address},
    {0x85, 161, convert_date},
    {0x85, 162, count_days_in_month},
    {0x85, 164, calendar_system},
    {0x85, 165, tree_indexed_name<XmlTreeKind, &xml::get_attribute_name>},
    {0x85, 166, xml_count_attributes},
    {0x85, 178, is_leap_year},
    {0x85, 179, days_in_month},
    {0x85, 183, next_substring},
    {0x85, 186, add_table_layout},
    {0x85, 195, saft_hash},
    {0x85, 196, saft_hash_key_version},
    {0x85, 199, string_is_date},
    {0x85, 208, out_area_to_file},
    {0x85, 210, string_to_long_wrap},
    {0x85, 211, long_to_hex},
    {0x85, 247, make_uuid},
    {0x85, 251, create_folder},
    {0x85, 255, delete_folder},
};

}  // namespace

BuiltinCases Data85Cases() { return {kCases, int(std::size(kCases))}; }
