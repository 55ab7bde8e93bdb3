// Family 0x84: byte areas, the central-service exchange layouts, XML trees,
// digests, Base64, AES and code pages.
//
// Area positions come from scripts: a read outside the area gives 0, the
// blank value or "" for the missing bytes, and a write outside it changes
// nothing and is logged. Positions and lengths are checked in 64 bits.
//
// The central-service layouts (all integers big-endian; frozen, the
// central service reads them):
//   ZMSADDLONG / ZMSADDINT   4 / 2 bytes
//   ZMSADDDATE               6 bytes: day, month, year as 16-bit integers
//   ZMSADDTIME               4 signed bytes: hour, minute, second, hundredths
//   ZMSADDVAL                16 bytes: the decimal's memory form, last byte
//                            first
//   ZMSADDSTRING             4 bytes length L (0..255), L bytes, 4 bytes
//                            check word L * kZmsCheckMultiplier (32 bits)
// The area members' own layouts: ADDDATETOAREA writes day, month, year as
// 16-bit integers and 2 zero bytes; ADDTIMETOAREA the four time bytes;
// ADDVALTOAREA the decimal's 16 bytes in memory order.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "builtins/b4text_int.h"
#include "builtins/b4tree_int.h"
#include "files/f4areafile.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "values/instream.h"
#include "impex/i4codepage.h"
#include "values/m4aes.h"
#include "vm/m4exechooks.h"
#include "values/m4date.h"
#include "values/m4md5.h"
#include "values/m4val.h"
#include "values/m4xml.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// The multiplier of the ZMSADDSTRING check word, shared with the central
// service. Frozen.
constexpr uint32_t kZmsCheckMultiplier = 0x5BD1E995u;

void LogRefused(const char* member, const std::string& why) {
  const std::string line = std::string(member) + ": " + why + ", nothing written";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

// The bytes of [position, position + n) that lie inside the area.
std::string AreaBytes(const m4area* area, int64_t position, int64_t n) {
  const int64_t size = M4AreaGetSize(area);
  if (position < 0 || n <= 0 || position >= size) return {};
  if (n > size - position) n = size - position;
  std::string out(size_t(n), '\0');
  M4AreaGetBlock(area, area, out.data(), int(n), int(position));
  return out;
}

// Exactly n bytes at position, or false when any is missing.
bool AreaExact(const m4area* area, int64_t position, int n, void* out) {
  const std::string bytes = AreaBytes(area, position, n);
  if (int(bytes.size()) != n) return false;
  std::memcpy(out, bytes.data(), size_t(n));
  return true;
}

void AddBE16(m4area* area, int value) {
  const unsigned char b[2] = {uint8_t(value >> 8), uint8_t(value)};
  AddToM4Area(area, b, 2);
}

void AddBE32(m4area* area, uint32_t value) {
  const unsigned char b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  AddToM4Area(area, b, 4);
}

int32_t ReadBE32(const m4area* area, int64_t position) {
  unsigned char b[4] = {0};
  const std::string bytes = AreaBytes(area, position, 4);
  std::memcpy(b, bytes.data(), bytes.size());
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

int16_t ReadBE16(const m4area* area, int64_t position) {
  unsigned char b[2] = {0};
  const std::string bytes = AreaBytes(area, position, 2);
  std::memcpy(b, bytes.data(), bytes.size());
  return int16_t(uint16_t(b[0] << 8 | b[1]));
}

// ---- Areas ----

int area_length(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  Push_long(int(M4AreaGetSize(area)), exec);
  return 1;
}

int area_zero_size(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  M4AreaSetSize(area, 0);
  return 1;
}

// ADDINTTOAREA, ADDLONGTOAREA, ADDBYTETOAREA (value, area).
template <int Bytes>
int add_number(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int value = Bytes == 4 ? Pop_long(exec) : Pop_int(exec);
  if (exec->runError) return 0;
  if (Bytes == 4) AddBE32(area, uint32_t(value));
  if (Bytes == 2) AddBE16(area, value);
  if (Bytes == 1) {
    const unsigned char b = uint8_t(value);
    AddToM4Area(area, &b, 1);
  }
  return 1;
}

// ADDSTRINGTOAREA (length byte first) and ADDTEXTTOAREA (the bytes alone)
// (text, area).
template <void (*Add)(m4area*, const hstring&)>
int add_text(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  Add(area, text);
  return 1;
}

int add_val(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  m4val v;
  Pop_val(&v, exec);
  if (exec->runError) return 0;
  AddToM4Area(area, v.b, 16);
  return 1;
}

int add_date(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  m4date date{};
  Pop_date(&date, exec);
  if (exec->runError) return 0;
  AddBE16(area, date.day);
  AddBE16(area, date.month);
  AddBE16(area, date.year);
  AddBE16(area, 0);
  return 1;
}

int add_time(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  M4TimeRec time{};
  Pop_time(&time, exec);
  if (exec->runError) return 0;
  AddToM4Area(area, &time, 4);
  return 1;
}

// PUTLONGINAREA(value, area, position): the four bytes must lie inside.
int put_long(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  const int value = Pop_long(exec);
  if (exec->runError) return 0;
  if (position < 0 || position + 4 > int64_t(M4AreaGetSize(area))) {
    LogRefused("PUTLONGINAREA", "position " + std::to_string(position) + " is outside the area");
    return 1;
  }
  M4AreaPutLongInt(area, value, int(position));
  return 1;
}

template <int Bytes>
int get_number(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (Bytes == 4)
    Push_long(ReadBE32(area, position), exec);
  else
    Push_int(ReadBE16(area, position), exec);
  return 1;
}

// GETSTRINGFROMAREA(area, position, length).
int get_string(glExecType* exec, unsigned char*) {
  const int64_t length = Pop_long(exec);
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  PushText(AreaBytes(area, position, length), exec);
  return 1;
}

int get_line(glExecType* exec, unsigned char*) {
  const int line = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring out;
  if (line >= 0) M4AreaGetLine(area, line, out);
  Push_hstr(out, exec);
  return 1;
}

int count_lines(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  Push_long(M4AreaCountLines(area, 0), exec);
  return 1;
}

// GETTABTEXTFROMAREA(line, field, area).
int get_tab_text(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int field = Pop_long(exec);
  const int line = Pop_long(exec);
  if (exec->runError) return 0;
  hstring out;
  if (line >= 0 && field >= 0) GetTabTextFromM4Area(area, line, field, out);
  Push_hstr(out, exec);
  return 1;
}

// GETAREAFROMAREA(source, position, length, destination): the bytes of the
// source that exist are appended; the result is the length asked for.
int area_from_area(glExecType* exec, unsigned char*) {
  m4area* destination = Pop_area(exec);
  const int length = Pop_long(exec);
  const int64_t position = Pop_long(exec);
  m4area* source = Pop_area(exec);
  if (exec->runError) return 0;
  if (position >= 0 && length >= 0) {
    const std::string bytes = AreaBytes(source, position, length);
    AddToM4Area(destination, bytes.data(), int(bytes.size()));
  }
  Push_long(length, exec);
  return 1;
}

int insert_area(glExecType* exec, unsigned char*) {
  m4area* target = Pop_area(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  InsertAreaBeforeArea(area, target);
  return 1;
}

// WriteAreaToFile(area, path, mode): mode 0 replaces the file, any other
// appends.
int write_area_to_file(glExecType* exec, unsigned char*) {
  const short mode = Pop_int(exec);
  std::string path;
  const bool ok = PopPath(exec, "WriteAreaToFile", &path);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (!ok) return 1;
  hstring name;
  name.copy_data(path.data(), int(path.size()));
  if (!WriteAreaToFile(area, name, mode != 0)) LogRefused("WriteAreaToFile", "the file " + path + " could not be written");
  return 1;
}

// ---- Central-service layouts ----

int zms_add_long(glExecType* exec, unsigned char*) {
  const int value = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  AddBE32(area, uint32_t(value));
  return 1;
}

int zms_add_int(glExecType* exec, unsigned char*) {
  const short value = Pop_int(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  AddBE16(area, value);
  return 1;
}

int zms_add_date(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  AddBE16(area, date.day);
  AddBE16(area, date.month);
  AddBE16(area, date.year);
  return 1;
}

int zms_add_time(glExecType* exec, unsigned char*) {
  M4TimeRec time{};
  Pop_time(&time, exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  AddToM4Area(area, &time, 4);
  return 1;
}

int zms_add_val(glExecType* exec, unsigned char*) {
  m4val v;
  Pop_val(&v, exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  unsigned char reversed[16];
  for (int i = 0; i < 16; i++) reversed[i] = v.b[15 - i];
  AddToM4Area(area, reversed, 16);
  return 1;
}

int zms_add_string(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  const uint32_t length = uint32_t(text.length());
  AddBE32(area, length);
  AddToM4Area(area, text.data(), int(length));
  AddBE32(area, length * kZmsCheckMultiplier);
  return 1;
}

int zms_get_date(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  m4date date{};
  if (int64_t(M4AreaGetSize(area)) - position >= 6 && position >= 0) {
    date.day = ReadBE16(area, position);
    date.month = ReadBE16(area, position + 2);
    date.year = ReadBE16(area, position + 4);
  }
  Push_date(&date, exec);
  return 1;
}

int zms_get_time(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  M4TimeRec time;
  if (!AreaExact(area, position, 4, &time)) SetM4TimeBlank(&time);
  Push_time(&time, exec);
  return 1;
}

int zms_get_val(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  unsigned char bytes[16];
  m4val v;
  if (AreaExact(area, position, 16, bytes))
    for (int i = 0; i < 16; i++) v.b[i] = bytes[15 - i];
  else
    SetM4ValBlank(&v);
  Push_val(v, exec);
  return 1;
}

// ZMSGETSTRING(area, position): a length outside 0..255 gives "", and so
// do bytes the area does not hold.
int zms_get_string(glExecType* exec, unsigned char*) {
  const int64_t position = Pop_long(exec);
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  std::string text;
  if (position >= 0 && int64_t(M4AreaGetSize(area)) - position >= 4) {
    const int32_t length = ReadBE32(area, position);
    if (length >= 0 && length <= 255) text = AreaBytes(area, position + 4, length);
  }
  PushText(text, exec);
  return 1;
}

// ---- XML ----

int xml_attribute(glExecType* exec, unsigned char*) {
  hstring attribute, path;
  Pop_m4str(attribute, exec);
  Pop_m4str(path, exec);
  XmlRef tree(Pop_xml(exec));
  if (exec->runError) return 0;
  hstring out;
  if (tree) tree->get_attribute(path, attribute, out);
  Push_hstr(out, exec);
  return 1;
}

// ---- Digests and Base64 ----

template <bool Encode>
int base64(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  if (Encode)
    text.base64encode();
  else
    text.base64decode();
  Push_hstr(text, exec);
  return 1;
}

// ---- AES: one key pair and cipher per execution context ----

struct AesState {
  keyInstance encrypt{};
  keyInstance decrypt{};
  cipherInstance cipher{};
  bool keyed = false;
  bool ciphered = false;
};

std::mutex aesMutex;
std::map<const glExecType*, AesState>& AesStates();

// An ending context's key and cipher are wiped and forgotten: a context
// made later at the same address has none.
void ForgetAesState(glExecType* exec) {
  std::lock_guard<std::mutex> lock(aesMutex);
  auto& states = AesStates();
  auto found = states.find(exec);
  if (found == states.end()) return;
  OPENSSL_cleanse(&found->second, sizeof found->second);
  states.erase(found);
}

std::map<const glExecType*, AesState>& AesStates() {
  static std::map<const glExecType*, AesState> states = [] {
    AddExecEndHook(ForgetAesState);
    return std::map<const glExecType*, AesState>();
  }();
  return states;
}

int aes_make_key(glExecType* exec, unsigned char*) {
  const std::string key = PopTextWhole(exec);
  if (exec->runError) return 0;
  std::lock_guard<std::mutex> lock(aesMutex);
  AesState& state = AesStates()[exec];
  const int bits = int(key.size()) * 8;
  state.keyed = false;
  int result = 0;
  if (bits == 128 || bits == 192 || bits == 256) {
    const bool enc = makeKey(&state.encrypt, kAESDirEncrypt, bits, key.data()) == kAESOk;
    const bool dec = makeKey(&state.decrypt, kAESDirDecrypt, bits, key.data()) == kAESOk;
    state.keyed = enc && dec;
    result = dec ? 1 : 0;
  }
  Push_long(result, exec);
  return 1;
}

int aes_init_cipher(glExecType* exec, unsigned char*) {
  const std::string iv = PopTextWhole(exec);
  const short mode = Pop_int(exec);
  if (exec->runError) return 0;
  std::lock_guard<std::mutex> lock(aesMutex);
  AesState& state = AesStates()[exec];
  const int result = cipherInit(&state.cipher, uint8_t(mode), iv.empty() ? nullptr : iv.c_str());
  state.ciphered = result == kAESOk;
  Push_long(result, exec);
  return 1;
}

// AESBLOCKENCRYPT / AESBLOCKDECRYPT(text): "" without a key and a cipher of
// this context, or for a length that is not a whole number of blocks.
template <bool Encrypt>
int aes_block(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(aesMutex);
    AesState& state = AesStates()[exec];
    if (state.keyed && state.ciphered && !text.empty() && text.size() % 16 == 0 && text.size() <= (1u << 27)) {
      out.resize(text.size());
      const auto* in = reinterpret_cast<const uint8_t*>(text.data());
      auto* to = reinterpret_cast<uint8_t*>(out.data());
      const int bits = int(text.size()) * 8;
      const int done = Encrypt ? blockEncrypt(&state.cipher, &state.encrypt, in, bits, to)
                               : blockDecrypt(&state.cipher, &state.decrypt, in, bits, to);
      if (done != bits) out.clear();
    }
  }
  PushText(out, exec);
  return 1;
}

// ---- Code pages ----

int set_export_code_page(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  const uint8_t* map = FindBestMapFromUtf8(name.c_str());
  exec->exportCodePage = map;
  Push_bool(map != nullptr, exec);
  return 1;
}

// CONVERTSTRINGTOCODEPAGE / CONVERTSTRINGFROMCODEPAGE(code page, text): at
// most 255 bytes; without a table the text comes back unchanged.
template <bool ToCodePage>
int convert_code_page(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  unsigned char name[256] = {0};
  Pop_strp(reinterpret_cast<char*>(name), exec);
  if (exec->runError) return 0;
  const uint8_t* map = ToCodePage ? FindMapFromUC(nullptr, name) : FindMapToUC(nullptr, name);
  if (!map) {
    Push_hstr(text, exec);
    return 1;
  }
  char out[256];
  const int n = ToCodePage ? Utf8ToCp(text.data(), text.length(), out, 255, map)
                           : CpToUtf8(text.data(), text.length(), out, 255, map);
  Push_bytes(out, n, exec);
  return 1;
}

// SETIMPORTCODEPAGE(name): the context's import map becomes the table
// from the named 8-bit character set to Unicode (none when there is no
// such table); imports read UTF-8 exactly when the name is "UTF-8".
int set_import_code_page(glExecType* exec, unsigned char*) {
  unsigned char name[256] = {0};
  Pop_strp(reinterpret_cast<char*>(name), exec);
  if (exec->runError) return 0;
  const uint8_t* map = FindMapToUC(nullptr, name);
  SetImportCodePage(exec, map);
  SetImportUtf8(name[0] == 5 && std::memcmp(name + 1, "UTF-8", 5) == 0);
  Push_bool(map != nullptr, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 67, area_length},
    {0x84, 68, add_number<2>},
    {0x84, 69, add_text<AddHstrAsPstrToM4Area>},
    {0x84, 70, add_number<4>},
    {0x84, 71, add_val},
    {0x84, 72, add_date},
    {0x84, 73, add_time},
    {0x84, 74, put_long},
    {0x84, 75, get_number<4>},
    {0x84, 76, get_number<2>},
    {0x84, 79, add_number<1>},
    {0x84, 130, set_import_code_page},
    {0x84, 131, set_export_code_page},
    {0x84, 154, aes_make_key},
    {0x84, 155, aes_init_cipher},
    {0x84, 156, aes_block<true>},
    {0x84, 157, aes_block<false>},
    {0x84, 159, convert_code_page<true>},
    {0x84, 168, tree_parse_file<XmlTreeKind>},
    {0x84, 169, tree_path<XmlTreeKind, 0>},
    {0x84, 170, tree_path<XmlTreeKind, 1>},
    {0x84, 180, get_string},
    {0x84, 184, zms_get_string},
    {0x84, 185, zms_add_string},
    {0x84, 186, get_number<4>},
    {0x84, 187, zms_add_long},
    {0x84, 188, get_number<2>},
    {0x84, 189, zms_add_int},
    {0x84, 190, zms_get_date},
    {0x84, 191, zms_add_date},
    {0x84, 192, zms_get_time},
    {0x84, 193, zms_add_time},
    {0x84, 194, zms_get_val},
    {0x84, 195, zms_add_val},
    {0x84, 201, add_text<AddHstrToM4Area>},
    {0x84, 202, tree_parse_area<XmlTreeKind>},
    {0x84, 203, get_line},
    {0x84, 204, count_lines},
    {0x84, 205, write_area_to_file},
    {0x84, 209, insert_area},
    {0x84, 210, xml_attribute},
    {0x84, 211, tree_indexed_name<XmlTreeKind, &xml::get_child_name>},
    {0x84, 212, tree_path<XmlTreeKind, 2>},
    {0x84, 213, area_zero_size},
    {0x84, 214, text_to_text<MD5String>},
    {0x84, 215, tree_parse_string<XmlTreeKind>},
    {0x84, 225, convert_code_page<false>},
    {0x84, 235, area_from_area},
    {0x84, 236, get_tab_text},
    {0x84, 239, base64<true>},
    {0x84, 240, base64<false>},
};

}  // namespace

// A new tree of the bytes, pushed; the creating reference is dropped.
void XmlTreeKind::PushParsed(const void* bytes, int n, bool, glExecType* exec) {
  SetThreadXMLParserCodepage(nullptr);
  xml* root = new xml();
  if (n > 0) {
    instream stream(bytes, n);
    root->parse(stream, kXmlFormatXML);
  }
  Push_xml(root, exec);
  root->release();
}

BuiltinCases Area84Cases() { return {kCases, int(std::size(kCases))}; }
