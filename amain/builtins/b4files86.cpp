// Family 0x86: disk space, paths, files and folders, JSON trees, digests
// and signatures, texts, areas, and the global values of the scripts
// (booleans, long integers, feature states, counters).
//
// Paths are taken whole and refused, logged, when the file layer cannot
// carry them (PopPath); names joined to a folder of ours must be one file
// name.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "base/m4diskspace.h"
#include "base/m4lang.h"
#include "values/m4textsearch.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "builtins/b4text_int.h"
#include "builtins/b4tree_int.h"
#include "engine/d4types.h"
#include "files/f4areafile.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4lines.h"
#include "files/f4log.h"
#include "files/f4datafolder.h"
#include "files/f4name.h"
#include "files/f4path.h"
#include "files/f4safename.h"
#include "impex/i4texttools.h"
#include "defs/d8dict.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "base/m4featurestates.h"
#include "values/instream.h"
#include "values/m4dateparse.h"
#include "values/m4json.h"
#include "values/m4sha.h"
#include "values/m4sign.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4sort.h"
#include "vm/m4valapi.h"

namespace {

int32_t Saturate32(uint64_t v) { return v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v); }

// ---- Disk space ----

// GetDiskSpace(path, &total): available and total space in units of 1000
// KiB, counted in 64 bits and saturated to 32.
int disk_space(glExecType* exec, unsigned char*) {
  stack_atom* total = Pop_vararg2(exec);
  hstring path;
  Pop_m4str(path, exec);
  if (exec->runError) return 0;
  uint64_t available = 0, size = 0;
  GetDiskSpace64(path, &available, &size);
  if (total && total->type == STYP_LONGINT) total->lval = Saturate32(size / 1000);
  Push_long(Saturate32(available / 1000), exec);
  return 1;
}

// ---- Paths, files and folders ----

// AddPathComponent(component, base).
int add_path_component(glExecType* exec, unsigned char*) {
  hstring base, component;
  Pop_m4str(base, exec);
  Pop_m4str(component, exec);
  if (exec->runError) return 0;
  AddPathComponent(base, component);
  Push_hstr(base, exec);
  return 1;
}

int create_folder_hierarchy(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "CREATEFOLDERHIERARCHY", &path);
  if (exec->runError) return 0;
  if (!ok) return 1;
  if (path.empty() || path.back() != '/') path += '/';
  F4CreateDirHierarchy(HstrOf(path));
  return 1;
}

// CreateTempFile(prefix, extension): "" (logged) for a prefix or extension
// that would leave "tmp/", or when no file can be made.
int create_temp_file(glExecType* exec, unsigned char*) {
  const std::string extension = PopTextWhole(exec);
  const std::string prefix = PopTextWhole(exec);
  if (exec->runError) return 0;
  hstring name;
  if (!CreateTempFileChecked("CreateTempFile", prefix, extension, name)) name = hstring();
  Push_hstr(name, exec);
  return 1;
}

// LoadFileToArea(path, offset, length, area): the range is cut to the
// file's bytes before anything is read.
int load_file_to_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int64_t length = Pop_long(exec);
  const int64_t offset = Pop_long(exec);
  std::string path;
  const bool ok = PopPath(exec, "LoadFileToArea", &path);
  if (exec->runError) return 0;
  M4AreaSetSize(area, 0);
  if (!ok) return 1;
  const hstring name = HstrOf(path);
  const uint64_t from = offset < 0 ? 0 : uint64_t(offset);
  const int n = BytesToRead(name, from, length);
  if (n > 0) LoadFileToArea(name, from, n, area);
  return 1;
}

int append_area_to_file(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  std::string path;
  const bool ok = PopPath(exec, "AppendAreaToFile", &path);
  if (exec->runError) return 0;
  if (ok) AppendAreaToFile(HstrOf(path), area);
  return 1;
}

// WriteStringToFile(path, text, flag): flag 0 replaces the file, any other
// appends.
int write_string_to_file(glExecType* exec, unsigned char*) {
  const short flag = Pop_int(exec);
  hstring text;
  Pop_m4str(text, exec);
  std::string path;
  const bool ok = PopPath(exec, "WriteStringToFile", &path);
  if (exec->runError) return 0;
  if (ok && !WriteStringToFile(text, HstrOf(path), (flag & 0xFF) != 0)) {
    const std::string line = "WriteStringToFile: the file " + path + " could not be written";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return 1;
}

int read_file_to_string(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "ReadFileToString", &path);
  if (exec->runError) return 0;
  hstring out;
  const hstring name = HstrOf(path);
  const int64_t size = ok ? F4Size64(name) : -1;
  if (size > INT32_MAX) {
    LogCText("ReadFileToString: the file is 2 GiB or larger, not read", kVerbSilent, nullptr);
  } else if (size > 0 && !LoadFileAsString(name, out, 0, -1)) {
    out = hstring();
  }
  Push_hstr(out, exec);
  return 1;
}

template <bool File>
int copy_path(glExecType* exec, unsigned char*) {
  std::string to, from;
  const bool toOk = PopPath(exec, File ? "CopyFile" : "CopyFolder", &to);
  const bool fromOk = PopPath(exec, File ? "CopyFile" : "CopyFolder", &from);
  if (exec->runError) return 0;
  if (toOk && fromOk) F4Copy(HstrOf(from), HstrOf(to), File ? 1 : 0);
  return 1;
}

int folder_name_in_dir(glExecType* exec, unsigned char*) {
  const int n = Pop_long(exec);
  hstring folder;
  Pop_m4str(folder, exec);
  if (exec->runError) return 0;
  hstring name;
  if (n >= 0) M4GetFileFromDir(folder, n, name, false, true);
  Push_hstr(name, exec);
  return 1;
}

int count_folders_in_dir(glExecType* exec, unsigned char*) {
  hstring folder;
  Pop_m4str(folder, exec);
  if (exec->runError) return 0;
  Push_long(M4CountFilesInDir(folder, false, true, ""), exec);
  return 1;
}

// ---- Digests and signatures ----

void PushBase64(const unsigned char* digest, int n, glExecType* exec) {
  hstring out;
  out.copy_data(digest, n);
  out.base64encode();
  Push_hstr(out, exec);
}

template <int Bits>
int sha_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  unsigned char digest[32];
  if (Bits == 1)
    SHA1Area(area, digest);
  else
    SHA256Area(area, digest);
  PushBase64(digest, Bits == 1 ? 20 : 32, exec);
  return 1;
}

int sha1_string(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  unsigned char digest[20];
  SHA1String(text, digest);
  PushBase64(digest, 20, exec);
  return 1;
}

// HMAC of a text under a key: 0 SHA-1 Base64, 1 SHA-256 Base64, 2 hex, 3 raw.
template <int Form>
int hmac_string(glExecType* exec, unsigned char*) {
  hstring text, key;
  Pop_m4str(text, exec);
  Pop_m4str(key, exec);
  if (exec->runError) return 0;
  hstring out;
  if (Form == 0) HMACSHA1String(key, text, out);
  if (Form == 1) HMACSHA256String(key, text, out);
  if (Form == 2) HMACSHA256StringHex(key, text, out);
  if (Form == 3) HMACSHA256StringBin(key, text, out);
  Push_hstr(out, exec);
  return 1;
}

int hmac_sha256_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  hstring key;
  Pop_m4str(key, exec);
  if (exec->runError) return 0;
  hstring out;
  HMACSHA256Area(key, area, out);
  Push_hstr(out, exec);
  return 1;
}

// CryptRSAPublicEncrypt(area, key file, password, format): Base64 of the
// ciphertext, "" when it fails.
int rsa_public_encrypt(glExecType* exec, unsigned char*) {
  RsaAreaArgs a;
  if (!PopRsaAreaArgs(exec, a)) return 0;
  hstring out;
  if (CryptRSAPublicEncrypt(a.area, a.key, a.password, a.format, out))
    out.base64encode();
  else
    out = hstring();
  Push_hstr(out, exec);
  return 1;
}

int sign_area(glExecType* exec, unsigned char*) {
  const short method = Pop_int(exec);
  RsaAreaArgs a;
  if (!PopRsaAreaArgs(exec, a)) return 0;
  hstring out;
  if (!CryptRSAPrivateEncrypt(a.area, a.key, a.password, a.format, out, method)) out = hstring();
  Push_hstr(out, exec);
  return 1;
}

int generate_rsa_key(glExecType* exec, unsigned char*) {
  const short bits = Pop_int(exec);
  if (exec->runError) return 0;
  hstring out;
  GenerateRSAKey(bits, out);
  Push_hstr(out, exec);
  return 1;
}

// CanonicalizeXML(in, out, type, element name).
int canonicalize_xml(glExecType* exec, unsigned char*) {
  hstring element;
  Pop_m4str(element, exec);
  const short type = Pop_int(exec);
  m4area* out = Pop_area(exec);
  m4area* in = Pop_area(exec);
  if (exec->runError) return 0;
  Push_bool(CanonicalizeXML(in, out, type, element), exec);
  return 1;
}

// ---- Texts ----

// InString(text, sought): the 1-based character position of the first
// occurrence, compared in upper case over the whole texts; 0 when absent
// or the text is empty, 1 for an empty sought text.
int in_string(glExecType* exec, unsigned char*) {
  hstring sought, text;
  Pop_m4str(sought, exec);
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  if (text.length() == 0) {
    Push_long(0, exec);
    return 1;
  }
  if (sought.length() == 0) {
    Push_long(1, exec);
    return 1;
  }
  // Upper-casing maps character to character, so a character position in
  // the upper-cased text is one in the text.
  hstring upperText, upperSought;
  UppercaseStr(text, upperText);
  UppercaseStr(sought, upperSought);
  const std::string_view haystack(upperText.data(), size_t(upperText.length()));
  const std::string_view needle(upperSought.data(), size_t(upperSought.length()));
  const size_t at = haystack.find(needle);
  Push_long(at == std::string_view::npos ? 0 : utf8_blocklen(upperText.data(), int32_t(at)) + 1, exec);
  return 1;
}

// StringToDateFmt(text, date order).
int string_to_date_fmt(glExecType* exec, unsigned char*) {
  const short order = Pop_int(exec);
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  m4date date{};
  StrToDate(text, &date, dateorder_t(order));
  Push_date(&date, exec);
  return 1;
}

int random_chars(glExecType* exec, unsigned char*) {
  const short n = Pop_int(exec);
  if (exec->runError) return 0;
  hstring out;
  if (n > 0) out.gen_random_chars(n);
  Push_hstr(out, exec);
  return 1;
}

int unix_utc_time(glExecType* exec, unsigned char*) {
  Push_long(int(CurrentUnixUTCTime()), exec);
  return 1;
}

// LogText2(message number, text, level).
int log_text2(glExecType* exec, unsigned char*) {
  const int level = Pop_long(exec);
  hstring text;
  Pop_m4str(text, exec);
  const int number = Pop_long(exec);
  if (exec->runError) return 0;
  const kVerbosity verbosity = level <= 0 ? kVerbDebugDetailed : level >= 3 ? kVerbSilent : kVerbosity(level);
  LogText(number, text, verbosity, nullptr);
  return 1;
}

// ---- Areas ----

// AddAreatoArea(source, destination): the source stays as it was.
int add_area_to_area(glExecType* exec, unsigned char*) {
  m4area* destination = Pop_area(exec);
  m4area* source = Pop_area(exec);
  if (exec->runError) return 0;
  hstring copy;
  M4AreaToHStr(source, copy);
  AddHstrToM4Area(destination, copy);
  return 1;
}

// GetByteFromArea(area, position): -1 outside the area.
int byte_from_area(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  int byte = -1;
  if (position >= 0 && position < int64_t(M4AreaGetSize(area))) {
    unsigned char b = 0;
    M4AreaGetBlock(area, area, &b, 1, int(position));
    byte = b;
  }
  Push_int(short(byte), exec);
  return 1;
}

// ---- Global values of the scripts ----

// (name, value): Set keeps the value under the name.
template <class T, void (*Set)(const hstring&, T), auto PopValue>
int set_named(glExecType* exec, unsigned char*) {
  const T value = T(PopValue(exec));
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  Set(name, value);
  return 1;
}

// (name): pushes the value Get keeps under the name.
template <class T, T (*Get)(const hstring&), auto Push>
int get_named(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  Push(Get(name), exec);
  return 1;
}

int clear_global_boolean(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  ClearGlobalBoolean(name);
  return 1;
}

// The field of the record argument named like the global, read non-fatally:
// 0 when the record has no such field (or is neither register nor block).
template <bool Long>
int32_t FieldOfRecord(RecArg& rec, const hstring& name) {
  const std::string field(name.data() ? name.data() : "", size_t(name.length()));
  if (!rec.image) return 0;
  if (rec.reg && FieldNumberOrMinus(rec.reg, field) >= 0)
    return Long ? F4GetLong(rec.reg, rec.image, field.c_str()) : F4GetInt(rec.reg, rec.image, field.c_str());
  if (rec.block && rec.block->kind == 1 && BlockFieldNumberOrMinus(rec.block, field) >= 0)
    return Long ? B4GetLong(rec.block, rec.image, field.c_str()) : B4GetInt(rec.block, rec.image, field.c_str());
  return 0;
}

// SetGlobalBooleanFromField, SetGlobalLongIntFromField and
// SetFeatureStateFromField (name, record).
template <int What>
int from_field(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  if (What == 0) SetGlobalBooleanFromField(name, FieldOfRecord<false>(rec, name));
  if (What == 1) SetGlobalLongInt(name, FieldOfRecord<true>(rec, name));
  if (What == 2) {
    SetFeatureStateFromField(name, FieldOfRecord<false>(rec, name));
    Push_int(short(GetFeatureState(name)), exec);
  }
  return 1;
}

// IncreaseVmLong (name, value).
int increase_vm_long(glExecType* exec, unsigned char*) {
  const int value = Pop_long(exec);
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  Push_bool(IncreaseVmLong(name, value), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 0, disk_space},
    {0x86, 4, set_named<bool, SetGlobalBoolean, Pop_bool>},
    {0x86, 5, get_named<bool, GetGlobalBoolean, Push_bool>},
    {0x86, 14, set_named<int32_t, SetGlobalLongInt, Pop_long>},
    {0x86, 15, get_named<int32_t, GetGlobalLongInt, Push_long>},
    {0x86, 16, from_field<1>},
    {0x86, 17, from_field<0>},
    {0x86, 29, text_to_text<BaseName>},
    {0x86, 30, text_to_text<DirName>},
    {0x86, 33, create_folder_hierarchy},
    {0x86, 34, create_temp_file},
    {0x86, 35, load_file_to_area},
    {0x86, 36, append_area_to_file},
    {0x86, 43, write_string_to_file},
    {0x86, 60, copy_path<true>},
    {0x86, 61, copy_path<false>},
    {0x86, 62, add_path_component},
    {0x86, 76, canonicalize_xml},
    {0x86, 77, sha_area<1>},
    {0x86, 78, add_area_to_area},
    {0x86, 85, unix_utc_time},
    {0x86, 86, hmac_string<0>},
    {0x86, 87, text_to_text<ResolveBackslashEscapes>},
    {0x86, 90, folder_name_in_dir},
    {0x86, 91, count_folders_in_dir},
    {0x86, 94, tree_parse_file<JsonTreeKind>},
    {0x86, 95, tree_parse_area<JsonTreeKind>},
    {0x86, 96, tree_parse_string<JsonTreeKind>},
    {0x86, 97, tree_path<JsonTreeKind, 0>},
    {0x86, 98, tree_path<JsonTreeKind, 1>},
    {0x86, 99, tree_get_area<JsonTreeKind>},
    {0x86, 100, tree_indexed_name<JsonTreeKind, &json::get_child_name>},
    {0x86, 101, tree_path<JsonTreeKind, 2>},
    {0x86, 104, in_string},
    {0x86, 107, text_to_number<unsigned long long, M4ULong64, Push_ulong64>},
    {0x86, 108, rsa_public_encrypt},
    {0x86, 109, generate_rsa_key},
    {0x86, 118, string_to_date_fmt},
    {0x86, 119, sha1_string},
    {0x86, 120, random_chars},
    {0x86, 144, byte_from_area},
    {0x86, 156, log_text2},
    {0x86, 176, set_named<int32_t, SetFeatureState, Pop_int>},
    {0x86, 177, get_named<int32_t, GetFeatureState, Push_int>},
    {0x86, 178, from_field<2>},
    {0x86, 179, set_named<kDefaultFeatureState, SetDefaultFeatureState, Pop_int>},
    {0x86, 180, get_named<kDefaultFeatureState, GetDefaultFeatureState, Push_int>},
    {0x86, 181, hmac_sha256_area},
    {0x86, 182, hmac_string<1>},
    {0x86, 192, text_to_text<SHA256StringToHex>},
    {0x86, 201, folder_name_in_dir},
    {0x86, 202, count_folders_in_dir},
    {0x86, 220, sha_area<256>},
    {0x86, 221, sign_area},
    {0x86, 229, read_file_to_string},
    {0x86, 234, clear_global_boolean},
    {0x86, 244, set_named<int, SetVmLong, Pop_long>},
    {0x86, 245, set_named<int, ChangeVmLong, Pop_long>},
    {0x86, 246, increase_vm_long},
    {0x86, 247, get_named<int, GetVmLong, Push_long>},
    {0x86, 250, hmac_string<2>},
    {0x86, 251, hmac_string<3>},
};

}  // namespace

// A new tree of the bytes, pushed; the creating reference is dropped. An
// area's bytes are parsed only when they open with '[' or '{' (after white
// space); otherwise the tree stays empty.
void JsonTreeKind::PushParsed(const void* bytes, int n, bool fromArea, glExecType* exec) {
  json* root = new json();
  if (n > 0) {
    instream stream(bytes, n);
    bool parse = true;
    if (fromArea) {
      stream.eat_whitespace();
      const int c = stream.more_input() ? static_cast<const unsigned char*>(bytes)[stream.position] : 0;
      parse = c == '[' || c == '{';
    }
    if (parse) root->parse(stream);
  }
  Push_json(root, exec);
  root->release();
}

BuiltinCases Files86Cases() { return {kCases, int(std::size(kCases))}; }
