// The serial port and the devices this build has no driver for: fiscal
// printers, card terminals, scanners, signing cards, Bluetooth, the
// softphone and a few program constants. A member for an absent device
// pops exactly its declared arguments and answers as the device being
// missing (most -1, some 0, "" or a fixed flag).
#include <cstring>
#include <iterator>

#include "base/hstring.h"
#include "base/m4codepage.h"
#include "files/m4printer.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "builtins/b4bodies.h"
#include "vm/b4letters.h"
#include "builtins/b4net_int.h"
#include "builtins/b4table.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "forms/g4digidoc.h"
#include "forms/g4formdoc.h"
#include "defs/d8winpredicates.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

void PopDeclaredArgs(int family, int index, glExecType* exec) {
  const BuiltinRow* row = FindBuiltinRow(family, index);
  const int args = row ? ReadLetterSignature(row->letters, nullptr, 0) : 0;
  for (int i = 0; i < args && !exec->runError; i++) Pop_nul(exec);
}

namespace {

enum Answer { kNone, kInt, kLong, kBool, kEmptyText };

template <int Family, int Index, Answer Kind, int Value>
int fixed_answer(glExecType* exec, unsigned char*) {
  PopDeclaredArgs(Family, Index, exec);
  if (exec->runError) return 0;
  switch (Kind) {
    case kNone: break;
    case kInt: Push_int(short(Value), exec); break;
    case kLong: Push_long(Value, exec); break;
    case kBool: Push_bool(short(Value), exec); break;
    case kEmptyText: Push_cstr("", exec); break;
  }
  return 1;
}

// GuiType: the client's user-interface kind.
int gui_type(glExecType* exec, unsigned char*) {
  Push_int(short(GuiType()), exec);
  return 1;
}

// FiscalPrinterGetInfo(printer, what, &text): no printer; the var text
// is emptied.
int fiscal_get_info(glExecType* exec, unsigned char*) {
  stack_atom* text = Pop_vararg2(exec);
  Pop_nul(exec);
  Pop_nul(exec);
  if (exec->runError) return 0;
  if (text && text->type == STYP_STR) Put_str(reinterpret_cast<const unsigned char*>(""), 0, text);
  Push_int(-1, exec);
  return 1;
}

// CreateSignedDigiDocFileWithCard(area, file name, media type, PIN,
// container path, &code): the code variable is written only on failure.
int signed_digidoc_with_card(glExecType* exec, unsigned char*) {
  stack_atom* code = Pop_vararg2(exec);
  hstring texts[4];
  for (int i = 3; i >= 0 && !exec->runError; i--) Pop_m4str(texts[i], exec);
  m4area* area = exec->runError ? nullptr : Pop_area(exec);
  if (exec->runError) return 0;
  int16_t result = code && code->type == STYP_INT ? code->ival : 0;
  const bool ok = CreateSignedDigiDocFileWithCard(area, texts[0], texts[1], texts[2], texts[3], &result);
  if (code && code->type == STYP_INT) code->ival = result;
  Push_bool(ok, exec);
  return 1;
}

// ---- The serial port: one per process; port numbers are not used ----

// The map from Unicode to the serial port's character set; null sends
// the text's UTF-8 bytes as they are.
const uint8_t* g_serialMap = nullptr;

// OPENCOMPORT(port, device, speed, parity, data bits, stop bits, flow).
int open_com_port(glExecType* exec, unsigned char*) {
  const short flow = Pop_int(exec);
  const short stopBits = Pop_int(exec);
  const short dataBits = Pop_int(exec);
  const short parity = Pop_int(exec);
  const int speed = Pop_long(exec);
  char device[256];
  Pop_strp(device, exec);
  Pop_int(exec);
  if (exec->runError) return 0;
  SetCurregdate();
  Push_int(OpenComPort(reinterpret_cast<unsigned char*>(device), speed, parity, dataBits, stopBits, flow), exec);
  return 1;
}

// OUTCOMPORT(port, text): the text in the port's character set.
int out_com_port(glExecType* exec, unsigned char*) {
  char text[256];
  Pop_strp(text, exec);
  Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char out[256];
  if (g_serialMap) {
    const int n = Utf8ToCp(text + 1, static_cast<unsigned char>(text[0]), reinterpret_cast<char*>(out + 1), 255,
                           g_serialMap);
    out[0] = static_cast<unsigned char>(n < 0 ? 0 : n > 255 ? 255 : n);
  } else {
    std::memcpy(out, text, 256);
  }
  Push_int(OutComPort(out), exec);
  return 1;
}

// READCOMPORT(port, count): what arrived within 0.3 s, at most count bytes.
int read_com_port(glExecType* exec, unsigned char*) {
  short count = Pop_int(exec);
  Pop_int(exec);
  if (exec->runError) return 0;
  if (count < 0) count = 0;
  if (count > 255) count = 255;
  unsigned char text[256] = {0};
  ReadComPort(text, count);
  Push_dim_str(reinterpret_cast<char*>(text + 1), text[0], 0, exec);
  return 1;
}

int close_com_port(glExecType* exec, unsigned char*) {
  Pop_int(exec);
  if (exec->runError) return 0;
  CloseComPort();
  Push_int(0, exec);
  return 1;
}

int count_in_com_port(glExecType* exec, unsigned char*) {
  Pop_int(exec);
  if (exec->runError) return 0;
  Push_long(CountInComPort(), exec);
  return 1;
}

// SETCOMPORTCODEPAGE(name): whether the character set is known.
int set_com_port_code_page(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  const uint8_t* map = FindMapFromUCH(name);
  g_serialMap = map;
  Push_bool(map != nullptr, exec);
  return 1;
}

// FILETOCOMPORT(port, file): not supported, answers 1.
int file_to_com_port(glExecType* exec, unsigned char*) {
  char path[256];
  Pop_strp(path, exec);
  Pop_int(exec);
  if (exec->runError) return 0;
  Push_int(FileToComPort(reinterpret_cast<unsigned char*>(path)), exec);
  return 1;
}

// ---- Form documents: the document routine's side of a form ----

// OPENFORM(code): whether the form is open for the document.
int open_form(glExecType* exec, unsigned char*) {
  const std::string code = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(m4_OpenForm(code), exec);
  return 1;
}

int close_form(glExecType*, unsigned char*) {
  m4_CloseForm();
  return 1;
}

// OUTFORMFIELD(name, value); OUTFORMTEXTFIELD(n, name, value) ignores n.
template <bool WithNumber>
int out_form_field(glExecType* exec, unsigned char*) {
  hstring value;
  Pop_m4str(value, exec);
  const std::string name = PopText255(exec);
  if (WithNumber) Pop_nul(exec);
  if (exec->runError) return 0;
  OutFormField(name, value);
  return 1;
}

int end_form_row(glExecType*, unsigned char*) {
  EndFormRow();
  return 1;
}

int end_form_label(glExecType*, unsigned char*) {
  EndFormLabel();
  return 1;
}

int field_in_form(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(SymbolInDocSymbolCache(name.c_str()), exec);
  return 1;
}

// FORMWATERMARK(mark, page mode).
int form_watermark(glExecType* exec, unsigned char*) {
  const int32_t mode = Pop_long(exec);
  const int32_t mark = Pop_long(exec);
  if (exec->runError) return 0;
  SetThreadWaterMark(int(mark));
  SetThreadWaterMarkPgMode(int(mode));
  return 1;
}

// FORMLABELGRID(columns, cell width, rows, cell height).
int form_label_grid(glExecType* exec, unsigned char*) {
  const int16_t height = Pop_int(exec), rows = Pop_int(exec), width = Pop_int(exec), cols = Pop_int(exec);
  if (exec->runError) return 0;
  FormLabelGrid(cols, width, rows, height);
  return 1;
}

// OUTFORMIMAGE(record), OUTFORMIMAGE2(record, field),
// OutFormImageName(record, field, file).
template <int Texts>
int out_form_image(glExecType* exec, unsigned char*) {
  const std::string file = Texts >= 2 ? PopText255(exec) : std::string();
  const std::string field = Texts >= 1 ? PopText255(exec) : std::string();
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  OutFormImage(rec.reg, rec.image, field, file);
  return 1;
}

#define FIXED(f, i, kind, value) {f, i, fixed_answer<f, i, kind, value>}

constexpr BuiltinCase kCases[] = {
    {0x84, 0, open_form},
    {0x84, 1, close_form},
    {0x84, 2, out_form_field<false>},
    {0x84, 3, end_form_row},
    {0x84, 4, field_in_form},
    {0x84, 14, end_form_label},
    {0x84, 50, form_watermark},
    {0x84, 51, form_label_grid},
    {0x84, 222, out_form_field<true>},
    {0x85, 75, out_form_image<0>},
    {0x85, 215, out_form_image<1>},
    {0x88, 72, out_form_image<2>},
    {0x83, 139, open_com_port},
    {0x83, 140, out_com_port},
    {0x83, 141, read_com_port},
    {0x83, 142, close_com_port},
    {0x83, 204, count_in_com_port},
    {0x84, 140, set_com_port_code_page},
    {0x85, 92, file_to_com_port},
    FIXED(0x84, 106, kEmptyText, 0),
    FIXED(0x84, 107, kInt, 0),
    FIXED(0x84, 172, kInt, -1),
    FIXED(0x84, 173, kInt, -1),
    FIXED(0x84, 174, kInt, -1),
    FIXED(0x84, 175, kInt, -1),
    FIXED(0x84, 176, kInt, -1),
    FIXED(0x84, 226, kLong, -1),
    FIXED(0x84, 238, kNone, 0),
    FIXED(0x85, 12, kLong, 85321027),
    {0x85, 68, gui_type},
    FIXED(0x85, 79, kLong, -1),
    FIXED(0x85, 80, kLong, -1),
    FIXED(0x85, 81, kLong, -1),
    FIXED(0x85, 82, kLong, -1),
    FIXED(0x85, 83, kLong, -1),
    FIXED(0x85, 84, kBool, 1),
    FIXED(0x85, 107, kLong, -1),
    FIXED(0x85, 110, kLong, 30720),
    FIXED(0x85, 117, kInt, 0),
    FIXED(0x85, 118, kInt, 0),
    FIXED(0x85, 119, kEmptyText, 0),
    FIXED(0x85, 120, kInt, 0),
    FIXED(0x85, 134, kBool, 1),
    FIXED(0x85, 139, kBool, 0),
    FIXED(0x85, 175, kBool, 1),
    FIXED(0x85, 244, kLong, -1),
    FIXED(0x85, 245, kLong, -1),
    FIXED(0x86, 28, kNone, 0),
    FIXED(0x86, 52, kNone, 0),
    FIXED(0x86, 133, kNone, 0),
    FIXED(0x86, 171, kNone, 0),
    FIXED(0x86, 172, kNone, 0),
    FIXED(0x86, 206, kNone, 0),
    FIXED(0x86, 207, kBool, 0),
    {0x88, 29, fiscal_get_info},
    FIXED(0x88, 30, kInt, -1),
    FIXED(0x88, 31, kInt, -1),
    FIXED(0x88, 32, kInt, -1),
    FIXED(0x88, 33, kInt, -1),
    FIXED(0x88, 45, kInt, -1),
    FIXED(0x88, 46, kInt, -1),
    FIXED(0x88, 47, kInt, -1),
    FIXED(0x88, 48, kInt, -1),
    FIXED(0x88, 49, kInt, -1),
    FIXED(0x88, 50, kInt, -1),
    FIXED(0x88, 51, kInt, -1),
    FIXED(0x88, 52, kInt, -1),
    FIXED(0x88, 53, kInt, -1),
    FIXED(0x88, 56, kInt, -1),
    FIXED(0x88, 57, kInt, -1),
    FIXED(0x88, 58, kInt, -1),
    FIXED(0x88, 59, kInt, -1),
    FIXED(0x88, 67, kNone, 0),
    FIXED(0x88, 97, kInt, -1),
    FIXED(0x88, 98, kInt, -1),
    FIXED(0x88, 99, kInt, -1),
    FIXED(0x88, 102, kInt, -1),
    FIXED(0x88, 111, kInt, -1),
    FIXED(0x88, 112, kInt, -1),
    FIXED(0x88, 115, kNone, 0),
    FIXED(0x88, 123, kBool, 0),
    FIXED(0x88, 133, kInt, -1),
    FIXED(0x88, 134, kInt, -1),
    FIXED(0x88, 135, kInt, -1),
    FIXED(0x88, 145, kInt, -1),
    {0x88, 172, signed_digidoc_with_card},
    FIXED(0x88, 187, kInt, -1),
};

#undef FIXED

}  // namespace

BuiltinCases DeviceCases() { return {kCases, int(std::size(kCases))}; }
