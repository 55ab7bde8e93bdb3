// Family 0x88: digests, signatures and protected links, JSON and XML
// trees, texts and sets, byte areas, files, folders and archives, sorting,
// and the clock.
//
// Paths are taken whole and refused, logged, when the file layer cannot
// carry them (PopPath).
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4fds.h"
#include "base/m4handover.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "builtins/b4bodies.h"
#include "builtins/b4mailhooks.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4text_int.h"
#include "builtins/b4tree_int.h"
#include "files/f4datafolder.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "files/f4tools.h"
#include "forms/g4setlists.h"
#include "values/m4codec.h"
#include "users/u4pwhash.h"
#include "values/instream.h"
#include "values/m4date.h"
#include "values/m4json.h"
#include "values/m4md5.h"
#include "values/m4numtext.h"
#include "values/m4serial.h"
#include "values/m4sha.h"
#include "values/m4sign.h"
#include "values/m4val.h"
#include "values/m4xml.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4sort.h"
#include "vm/m4valapi.h"
#include "web/h4httpdate.h"
#include "web/h4web.h"
#include "web/h4weblink.h"

void (*gReceiveEmailHook)(const std::string& raw) = nullptr;

namespace {

int32_t Saturate32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

void PushInt64AsVal(int64_t n, glExecType* exec) {
  m4val v;
  SetM4Int64Val(&v, n);
  Push_val(v, exec);
}

// ---- Digests, signatures and protected links ----

void Sha1AreaHex(const m4area* area, hstring& out) {
  unsigned char digest[20];
  SHA1Area(area, digest);
  unsigned char p[41];
  sha1_to_pstr(digest, p);
  out.copy_data(p + 1, p[0]);
}

// CRC32Area(start, area): the CRC-32 continued from the start value.
int crc32_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const uint32_t start = uint32_t(Pop_long(exec));
  if (exec->runError) return 0;
  Push_ulong64(CRC32Area(start, area), exec);
  return 1;
}

int uuid_to_base64(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  Pop_uuid(&id, exec);
  if (exec->runError) return 0;
  char out[40];
  const int n = encode_base64(id.bytes, int(sizeof id.bytes), out, int(sizeof out));
  Push_bytes(out, n > 0 ? n : 0, exec);
  return 1;
}

// The largest PBKDF2 cost a script may ask for: beyond it one call holds a
// web thread for minutes.
constexpr int kMaxPasswordCost = 10000000;

// CALCPASSWORD2(password, salt, cost, algorithm): the Base64 text of the
// PBKDF2 proof (algorithm 1); algorithm 0 makes none and gives "".
int calc_password2(glExecType* exec, unsigned char*) {
  const int algorithm = Pop_int(exec);
  const int cost = Pop_int(exec);
  const std::string salt = PopTextWhole(exec);
  const std::string password = PopTextWhole(exec);
  if (exec->runError) return 0;
  if (algorithm == kPwAlgPbkdf2 && (cost < 1 || cost > kMaxPasswordCost)) {
    LogCText("CALCPASSWORD2: the cost must be 1 to 10,000,000, no proof made", kVerbSilent, nullptr);
    Push_cstr("", exec);
    return 1;
  }
  hashed_password proof;
  proof.pwsalt = salt;
  proof.algorithm = algorithm;
  proof.cost = cost;
  if (algorithm == kPwAlgPbkdf2) CalcPassword(password, proof);
  char out[256] = "";
  int n = 0;
  if (algorithm == kPwAlgPbkdf2 && !proof.pwhash.empty())
    n = encode_base64(reinterpret_cast<const unsigned char*>(proof.pwhash.data()), int(proof.pwhash.size()), out,
                      int(sizeof out));
  Push_bytes(out, n > 0 ? n : 0, exec);
  return 1;
}

// RSASignArea(area, key, password, format, method): the signature in
// Base64; "" when signing fails.
int rsa_sign_area(glExecType* exec, unsigned char*) {
  const short method = Pop_int(exec);
  RsaAreaArgs a;
  if (!PopRsaAreaArgs(exec, a)) return 0;
  hstring out;
  if (!CryptRSAPrivateSign(a.area, a.key, a.password, a.format, out, method)) out.copyc("");
  Push_hstr(out, exec);
  return 1;
}

int verify_digidoc_signature(glExecType* exec, unsigned char*) {
  hstring signature, digest, certificate;
  Pop_m4str(signature, exec);
  Pop_m4str(digest, exec);
  Pop_m4str(certificate, exec);
  if (exec->runError) return 0;
  Push_bool(VerifyDigiDocServiceSignature(certificate, digest, signature), exec);
  return 1;
}

// The calling thread's session key; false, logged, when it has none.
bool SessionKeyFor(const char* member, hstring& key) {
  SessionKeyString(key);
  if (HasWebSessionKey(key)) return true;
  LogCText((std::string(member) + ": no web session key, no link made").c_str(), kVerbSilent, nullptr);
  return false;
}

void PushProtected(const char* member, const hstring& key, const hstring& link, glExecType* exec) {
  hstring out;
  if (!ProtectWebLink(key, link, out)) {
    std::string line(member);
    line += ": the link is too long to protect";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  Push_hstr(out, exec);
}

// GetEncryptedLink(link): the protected form under the session's key; ""
// (logged) without a session or for a link too long to protect.
int get_encrypted_link(glExecType* exec, unsigned char*) {
  hstring link;
  Pop_m4str(link, exec);
  if (exec->runError) return 0;
  hstring key;
  if (!SessionKeyFor("GetEncryptedLink", key)) {
    Push_cstr("", exec);
    return 1;
  }
  PushProtected("GetEncryptedLink", key, link, exec);
  return 1;
}

// AddParamToEncryptedLink(link, parameter): the link decoded, its
// signature checked, the parameter appended, the first character dropped,
// and the rest protected again. A link that is not one this session
// signed gives "", logged: the member never signs a text of the caller's
// choosing.
int add_param_to_encrypted_link(glExecType* exec, unsigned char*) {
  hstring param, link;
  Pop_m4str(param, exec);
  Pop_m4str(link, exec);
  if (exec->runError) return 0;
  hstring key;
  if (!SessionKeyFor("AddParamToEncryptedLink", key)) {
    Push_cstr("", exec);
    return 1;
  }
  hstring out;
  const kAddParamResult result = AddParamToProtectedLink(key, link, param, out);
  if (result == kLinkNotSigned)
    LogCText("AddParamToEncryptedLink: the link is not signed by this session, no link made", kVerbSilent, nullptr);
  if (result == kLinkTooLong)
    LogCText("AddParamToEncryptedLink: the link is too long to protect", kVerbSilent, nullptr);
  Push_hstr(out, exec);
  return 1;
}

// CalcETag(area, name, number).
int calc_etag(glExecType* exec, unsigned char*) {
  const short number = Pop_int(exec);
  hstring name;
  Pop_m4str(name, exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring out;
  CalcETag(area, name, number, out);
  Push_hstr(out, exec);
  return 1;
}

// HTTPTimeStamp(date, time): the HTTP date of the local date and time.
int http_time_stamp(glExecType* exec, unsigned char*) {
  M4TimeRec time;
  Pop_time(&time, exec);
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  DateM4TimeRec when{};
  when.year = date.year;
  when.month = date.month;
  when.day = date.day;
  when.hour = time.hour < 0 ? 0 : time.hour;
  when.minute = time.minute < 0 ? 0 : time.minute;
  when.second = time.second < 0 ? 0 : time.second;
  unsigned char out[256];
  HTTPTimeStamp(&when, reinterpret_cast<char*>(out), false);
  Push_strp(reinterpret_cast<const char*>(out), exec);
  return 1;
}

int html_resource_url(glExecType* exec, unsigned char*) {
  hstring out;
  GetHTMLResourceURL(out);
  Push_hstr(out, exec);
  return 1;
}

// ---- Texts ----

// XMLENCODE and JSONENCODE (text, flag).
template <hstring& (hstring::*Encode)(unsigned char)>
int encode_text(glExecType* exec, unsigned char*) {
  const short flag = Pop_bool(exec);
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  (text.*Encode)(flag ? 1 : 0);
  Push_hstr(std::move(text), exec);
  return 1;
}

int replace_string(glExecType* exec, unsigned char*) {
  hstring replacement, find, text;
  Pop_m4str(replacement, exec);
  Pop_m4str(find, exec);
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  if (find.length() > 0) text.replace(find, replacement);
  Push_hstr(std::move(text), exec);
  return 1;
}

int compare_record_id_strings(glExecType* exec, unsigned char*) {
  hstring b, a;
  Pop_m4str(b, exec);
  Pop_m4str(a, exec);
  if (exec->runError) return 0;
  const int c = a.cmp(b);
  Push_long(c < 0 ? -1 : c > 0 ? 1 : 0, exec);
  return 1;
}

// StringToVal2(text, decimal mark, thousands separator).
int string_to_val2(glExecType* exec, unsigned char*) {
  hstring thousands, decimal, text;
  Pop_m4str(thousands, exec);
  Pop_m4str(decimal, exec);
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  m4val v;
  StrToVal(text, &v, decimal.length() ? decimal.data()[0] : 0, thousands.length() ? thousands.data()[0] : 0);
  Push_val(v, exec);
  return 1;
}

// AreaUCS2Decode(area): the area's 16-bit units (the machine's order; an
// odd last byte is dropped) become UTF-8.
int area_ucs2_decode(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (!area) return 1;
  hstring bytes;
  M4AreaToHStr(area, bytes);
  std::vector<uint16_t> units(size_t(bytes.length() / 2));
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
  std::string out(units.size() * 3, '\0');
  const int n = units.empty() ? 0 : Ucs2ToUtf8(units.data(), int(units.size()), out.data(), int(out.size()));
  M4AreaSetSize(area, 0);
  AddToM4Area(area, out.data(), n);
  return 1;
}

// SetIntersect(a, b): every member of a is in b.
int set_intersect(glExecType* exec, unsigned char*) {
  const std::string b = PopTextWhole(exec);
  const std::string a = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(SetInSet(b, a), exec);
  return 1;
}

// SetIntersectsSet(a, b, &common).
int set_intersects_set(glExecType* exec, unsigned char*) {
  stack_atom* common = Pop_vararg2(exec);
  const std::string b = PopTextWhole(exec);
  const std::string a = PopTextWhole(exec);
  if (exec->runError) return 0;
  std::string out;
  const bool any = SetIntersectsSet(a, b, &out);
  if (common && common->type == STYP_STR)
    Put_str(reinterpret_cast<const unsigned char*>(out.data()), int(out.size()), common);
  Push_bool(any, exec);
  return 1;
}

// ---- JSON and XML trees ----

int json_add_string(glExecType* exec, unsigned char*) {
  hstring text, path;
  Pop_m4str(text, exec);
  Pop_m4str(path, exec);
  JsonRef tree(Pop_json(exec));
  if (exec->runError) return 0;
  if (tree) tree->add_json_string(path, text);
  return 1;
}

int json_add_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  hstring path;
  Pop_m4str(path, exec);
  JsonRef tree(Pop_json(exec));
  if (exec->runError) return 0;
  if (tree && area) tree->add_json_area(path, area);
  return 1;
}

int json_delete_object(glExecType* exec, unsigned char*) {
  hstring path;
  Pop_m4str(path, exec);
  JsonRef tree(Pop_json(exec));
  if (exec->runError) return 0;
  if (tree) tree->delete_object(path);
  return 1;
}

// ParseXmlAreaWithType(area, format): a copy of the area's bytes parsed in
// the format, the parser's code page set to none first.
int parse_xml_area_with_type(glExecType* exec, unsigned char*) {
  const short format = Pop_int(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring copy;
  M4AreaToHStr(area, copy);
  SetThreadXMLParserCodepage(nullptr);
  xml* root = new xml();
  if (copy.length() > 0) {
    instream stream(copy.data(), copy.length());
    root->parse(stream, format);
  }
  Push_xml(root, exec);
  root->release();
  return 1;
}

// Stores node (retained) in the by-reference tree cell, releasing what it
// held; a cell of another type is left alone.
void PutXmlInto(stack_atom* cell, xml* node) {
  if (!cell || cell->type != STYP_XML) return;
  node->retain();
  if (cell->xnode) cell->xnode->release();
  cell->xnode = node;
}

// FindXmlNode (Key = false) and GetXmlDictNodeForKey (Key = true)
// (tree, path or key, &tree): true with the node put in the var argument;
// false leaves it as it was.
template <bool Key>
int xml_node_into(glExecType* exec, unsigned char*) {
  stack_atom* target = Pop_vararg2(exec);
  hstring path;
  Pop_m4str(path, exec);
  XmlRef tree(Pop_xml(exec));
  if (exec->runError) return 0;
  xml* found = nullptr;
  if (tree) found = Key ? tree->get_dict_node_for_key(path) : tree->find_node(path);
  const bool ok = found && target && target->type == STYP_XML;
  if (ok) PutXmlInto(target, found);
  Push_bool(ok, exec);
  return 1;
}

// GetXmlDictValueForKey(tree, key, &text): the text is written in every
// case.
int xml_dict_value(glExecType* exec, unsigned char*) {
  stack_atom* target = Pop_vararg2(exec);
  hstring key;
  Pop_m4str(key, exec);
  XmlRef tree(Pop_xml(exec));
  if (exec->runError) return 0;
  hstring out;
  const bool found = tree && tree->get_dict_value_for_key(key, out);
  if (!found) out.copyc("");
  if (target && target->type == STYP_STR)
    Put_str(reinterpret_cast<const unsigned char*>(out.data()), out.length(), target);
  Push_bool(found, exec);
  return 1;
}

// ---- Files, folders and archives ----

// FileSize2(path): the size in a decimal; -1 when it cannot be opened.
int file_size2(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "FileSize2", &path);
  if (exec->runError) return 0;
  PushInt64AsVal(ok ? F4Size64(HstrOf(path)) : -1, exec);
  return 1;
}

int core_size_of_file(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "CoreSizeOfFile", &path);
  if (exec->runError) return 0;
  Push_long(ok ? Saturate32(CoreSizeOfFile(HstrOf(path))) : 0, exec);
  return 1;
}

int folder_size(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "GetFolderSize", &path);
  if (exec->runError) return 0;
  PushInt64AsVal(ok ? GetFolderSize(HstrOf(path)) : 0, exec);
  return 1;
}

// FileChangedDate(path, &date, &time): the time's hundredths are 0.
int file_changed_date(glExecType* exec, unsigned char*) {
  stack_atom* timeCell = Pop_vararg2(exec);
  stack_atom* dateCell = Pop_vararg2(exec);
  std::string path;
  const bool ok = PopPath(exec, "FileChangedDate", &path);
  if (exec->runError) return 0;
  m4date date{};
  DateM4TimeRec when{};
  const bool found = ok && GetFileChangedDate(HstrOf(path), &date, &when);
  if (found) {
    if (dateCell && dateCell->type == STYP_DATE) dateCell->date = date;
    if (timeCell && timeCell->type == STYP_TIME)
      timeCell->time = M4TimeRec{int8_t(when.hour), int8_t(when.minute), int8_t(when.second), 0};
  }
  Push_bool(found, exec);
  return 1;
}

// AppendFilePartToArea(path, offset, length, area): the offset a decimal.
int append_file_part(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int length = Pop_long(exec);
  m4val offset;
  Pop_val(&offset, exec);
  std::string path;
  const bool ok = PopPath(exec, "AppendFilePartToArea", &path);
  if (exec->runError) return 0;
  if (!ok || !area) return 1;
  const uint64_t from = M4ValBlankTest(&offset) || TestNegVal(&offset) ? 0 : ValToULong64(&offset);
  const hstring name = HstrOf(path);
  const int n = BytesToRead(name, from, length);
  if (n > 0) {
    m4val start;
    SetM4Int64Val(&start, int64_t(from));
    AppendFilePartToArea(name, start, n, area);
  }
  return 1;
}

// LoadFileToArea2(path, offset, length, area): the area holds that part.
int load_file_to_area2(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int length = Pop_long(exec);
  const uint64_t offset = Pop_ulong64(exec);
  std::string path;
  const bool ok = PopPath(exec, "LoadFileToArea2", &path);
  if (exec->runError) return 0;
  if (!area) return 1;
  M4AreaSetSize(area, 0);
  if (!ok) return 1;
  const hstring name = HstrOf(path);
  const int n = BytesToRead(name, offset, length);
  if (n > 0) LoadFileToArea(name, offset, n, area);
  return 1;
}

// ExtractArchive(archive, folder): every entry stays inside the folder.
int extract_archive(glExecType* exec, unsigned char*) {
  std::string folder, archive;
  const bool folderOk = PopPath(exec, "ExtractArchive", &folder);
  const bool archiveOk = PopPath(exec, "ExtractArchive", &archive);
  if (exec->runError) return 0;
  Push_bool(folderOk && archiveOk && ExtractArchive(HstrOf(archive), HstrOf(folder)), exec);
  return 1;
}

// GetPidIfExeUsesFile(program, file, &pid).
int pid_if_exe_uses_file(glExecType* exec, unsigned char*) {
  stack_atom* pidCell = Pop_vararg2(exec);
  hstring file, program;
  Pop_m4str(file, exec);
  Pop_m4str(program, exec);
  if (exec->runError) return 0;
  int pid = 0;
  const bool found = GetPidIfExeUsesFile(file, program, &pid);
  if (found && pidCell && pidCell->type == STYP_LONGINT) pidCell->lval = pid;
  Push_bool(found, exec);
  return 1;
}

int set_plain_archive_type(glExecType*, unsigned char*) {
  SetThreadPlainArchiveFlag(1);
  return 1;
}

// ---- Arrays and the clock ----

// SortArray(&array, element type).
int sort_array(glExecType* exec, unsigned char*) {
  const short type = Pop_int(exec);
  stack_atom* array = Pop_vararg2(exec);
  if (exec->runError) return 0;
  if (array && array->type == STYP_ARR) SortArray(array, type);
  return 1;
}

// SortRecordArray(&array, field list).
int sort_record_array(glExecType* exec, unsigned char*) {
  hstring fields;
  Pop_m4str(fields, exec);
  stack_atom* array = Pop_vararg2(exec);
  if (exec->runError) return 0;
  if (array && array->type == STYP_ARR) SortRecordArray(array, fields);
  return 1;
}

// ReceiveEmailInArea(area): the raw mail in the area delivered as an
// incoming mail through the scripts' delivery routines, at once.
int receive_email_in_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  handle_dummy_struct* bytes = M4AreaToHandle(area);
  std::string raw;
  if (bytes) raw.assign(reinterpret_cast<const char*>(bytes), size_t(m4blocksize(bytes)));
  if (bytes) m4free(bytes);
  if (gReceiveEmailHook) gReceiveEmailHook(raw);
  return 1;
}

// CurrentUnixUTCTimeMicroseconds: the microseconds within the current
// second (a long integer cannot hold those since 1970).
int unix_microseconds(glExecType* exec, unsigned char*) {
  Push_long(CurrentUnixUTCTimeMicroseconds(), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 215, receive_email_in_area},
    {0x88, 13, parse_xml_area_with_type},
    {0x88, 27, replace_string},
    {0x88, 34, file_size2},
    {0x88, 43, text_to_text<HexStringToDecimalString>},
    {0x88, 44, http_time_stamp},
    {0x88, 55, compare_record_id_strings},
    {0x88, 60, append_file_part},
    {0x88, 61, file_changed_date},
    {0x88, 63, sort_array},
    {0x88, 64, string_to_val2},
    {0x88, 66, core_size_of_file},
    {0x88, 74, sort_record_array},
    {0x88, 80, area_to_text<M4AreaToHStr>},
    {0x88, 86, area_ucs2_decode},
    {0x88, 100, pid_if_exe_uses_file},
    {0x88, 114, load_file_to_area2},
    {0x88, 117, html_resource_url},
    {0x88, 118, verify_digidoc_signature},
    {0x88, 138, encode_text<&hstring::xmlencode>},
    {0x88, 141, folder_size},
    {0x88, 146, extract_archive},
    {0x88, 154, set_intersect},
    {0x88, 155, area_to_text<SHA512AreaHash>},
    {0x88, 156, crc32_area},
    {0x88, 165, uuid_to_base64},
    {0x88, 166, area_to_text<Sha1AreaHex>},
    {0x88, 169, get_encrypted_link},
    {0x88, 170, add_param_to_encrypted_link},
    {0x88, 171, unix_microseconds},
    {0x88, 175, tree_path<JsonTreeKind, 1, &json::get_as_json_string>},
    {0x88, 176, tree_get_area<JsonTreeKind, &json::get_as_json_string>},
    {0x88, 177, json_add_string},
    {0x88, 178, json_add_area},
    {0x88, 179, json_delete_object},
    {0x88, 181, set_plain_archive_type},
    {0x88, 182, rsa_sign_area},
    {0x88, 195, encode_text<&hstring::jsonencode>},
    {0x88, 208, set_intersects_set},
    {0x88, 212, calc_password2},
    {0x88, 216, xml_node_into<false>},
    {0x88, 217, xml_dict_value},
    {0x88, 218, xml_node_into<true>},
    {0x88, 255, calc_etag},
};

}  // namespace

BuiltinCases Text88Cases() { return {kCases, int(std::size(kCases))}; }
