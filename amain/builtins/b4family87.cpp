// Family 0x87: definition members added after family 0x82 filled up
// (register changes and extensions, registrations, languages), object
// files, files and the log.
// Texts are taken whole unless a member says 255 (cut at 255 bytes).
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4process.h"
#include "builtins/b4bodies.h"
#include "builtins/b4builtinsenv.h"
#include "builtins/b4pops_int.h"
#include "compiler/q4build.h"
#include "vm/q4hash.h"
#include "defs/d8build.h"
#include "defs/d8extend.h"
#include "defs/d8keys.h"
#include "defs/d8langtable.h"
#include "defs/d8registry.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "records/m4convert.h"
#include "base/m4productcode.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// IsHighResScreen: false on every screen here.
int is_high_res_screen(glExecType* exec, unsigned char*) {
  Push_bool(0, exec);
  return 1;
}

// FieldIsOKBy(field name 255) and FieldIsHTMLFlag(field name 255).
int field_is_ok_by(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  FieldIsOKBy(name.c_str());
  return 1;
}

int field_is_html_flag(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  FieldIsHTMLFlag(name.c_str());
  return 1;
}

// CreateInitObj(a 2, b 2, c 2).
int create_init_obj(glExecType* exec, unsigned char*) {
  const int c = Pop_cvtint(exec);
  const int b = Pop_cvtint(exec);
  const int a = Pop_cvtint(exec);
  if (exec->runError) return 0;
  CreateInitObj(a, b, c);
  return 1;
}

// AddToInitObj(tag 2, text 1, unused 0).
int add_to_init_obj(glExecType* exec, unsigned char*) {
  Pop_bool(exec);
  hstring text;
  Pop_m4str(text, exec);
  const int tag = Pop_cvtint(exec);
  if (exec->runError) return 0;
  AddToInitObj(tag, text);
  return 1;
}

// RegisterWS(module 255, name 255, text, text, text 255).
int register_ws(glExecType* exec, unsigned char*) {
  const std::string e = PopText255(exec);
  const std::string d = PopTextWhole(exec);
  const std::string c = PopTextWhole(exec);
  const std::string b = PopText255(exec);
  const std::string a = PopText255(exec);
  if (exec->runError) return 0;
  RegisterWS(a, b, c, d, e);
  return 1;
}

// SettingWS(a 255, text, text, b 255).
int setting_ws(glExecType* exec, unsigned char*) {
  const std::string d = PopText255(exec);
  const std::string c = PopTextWhole(exec);
  const std::string b = PopTextWhole(exec);
  const std::string a = PopText255(exec);
  if (exec->runError) return 0;
  SettingWS(a, b, c, d);
  return 1;
}

// RecordAddBegin(register name, tag) / EndRecordAdd: a section that
// extends a defined register.
int record_add_begin(glExecType* exec, unsigned char*) {
  hstring tag, name;
  Pop_m4str(tag, exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  RecordAddBegin(name, tag);
  return 1;
}

int end_record_add(glExecType*, unsigned char*) {
  EndRecordAdd();
  return 1;
}

// AddLanguageLazily(file, language code, text): a language loaded on first
// use.
int add_language_lazily(glExecType* exec, unsigned char*) {
  hstring text, code, path;
  Pop_m4str(text, exec);
  Pop_m4str(code, exec);
  Pop_m4str(path, exec);
  if (exec->runError) return 0;
  AddLanguageLazily(path, code, text);
  return 1;
}

// FileExists(name 1) and DirExists(folder 1); false for a path the file
// layer cannot carry.
int file_exists(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "FileExists", &path);
  if (exec->runError) return 0;
  Push_bool(ok && F4FileExistsC(path.c_str()) ? 1 : 0, exec);
  return 1;
}

int dir_exists(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "DirExists", &path);
  if (exec->runError) return 0;
  Push_bool(ok && F4DirExistsC(path.c_str()) ? 1 : 0, exec);
  return 1;
}

// CountFilesInDir(folder 1): the files in it, 0 when it is missing.
int count_files_in_dir(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "CountFilesInDir", &path);
  if (exec->runError) return 0;
  int count = 0;
  if (ok) {
    hstring folder;
    folder.copyc(path.c_str());
    count = M4CountFilesInDir(folder, true, false, nullptr);
  }
  Push_long(count < 0 ? 0 : count, exec);
  return 1;
}

// ChangeField / ChangeMatrixField(name 255, type, length, options 255).
template <void (*Change)(const char*, M4Type, short, const char*)>
int change_field(glExecType* exec, unsigned char*) {
  const std::string options = PopText255(exec);
  const short length = Pop_cvtint(exec);
  const short type = Pop_cvtint(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Change(name.c_str(), M4Type(type), length, options.c_str());
  return 1;
}

// DisableIndex(key name).
int disable_index(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  DisableIndex(name);
  return 1;
}

// LogText(message number L, text 1): a line in the program's log, always
// written.
int log_text(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int message = Pop_long(exec);
  if (exec->runError) return 0;
  LogText(message, text, kVerbSilent, nullptr);
  return 1;
}

// LinkQOB(object name 1, level L): loads the object for calls by name.
int link_qob(glExecType* exec, unsigned char*) {
  std::string name;
  const int level = Pop_long(exec);
  const bool ok = PopPath(exec, "LinkQOB", &name);
  if (exec->runError) return 0;
  if (ok && CodeLevelAccepted(level, "LinkQOB")) MakeQob(name.c_str(), level, exec);
  return 1;
}

// StringFromStringSet(set number 2, value 255 length-byte): the text of
// the value in the string set, pushed even when empty.
int string_from_string_set(glExecType* exec, unsigned char*) {
  const std::string value = PopText255(exec);
  const short set = Pop_cvtint(exec);
  if (exec->runError) return 0;
  unsigned char code[256];
  code[0] = uint8_t(value.size());
  std::memcpy(code + 1, value.data(), value.size());
  hstring text;
  M4To2Str(code, M4StrSet, 255, text, set);
  Push_hstr(text, exec);
  return 1;
}

// RunShellScriptGetStdout(command whole, var text): the command's output
// (at most 64 MiB, m4process.h) becomes the variable's new text; pushes
// the command's status as a long.
int run_shell_script_get_stdout(glExecType* exec, unsigned char*) {
  stack_atom* ref = TopCell(exec);
  stack_atom* target = ref && ref->type == STYP_REF ? ResolveRef(ref, false) : nullptr;
  Pop_nul(exec);
  hstring command;
  Pop_m4str(command, exec);
  if (exec->runError) return 0;
  m4area* output = NewM4Area();
  const int status = RunShellScriptGetStdout(command, output);
  hstring text;
  M4AreaToHStr(output, text);
  FreeM4Area(output);
  if (target && target->type == STYP_STR)
    Put_str(reinterpret_cast<const unsigned char*>(text.data() ? text.data() : ""), text.length(), target);
  else
    LogCText("RunShellScriptGetStdout: the second argument is not a text variable, the output is dropped",
             kVerbSilent, nullptr);
  Push_long(status, exec);
  return 1;
}

// SETWHITELABELPRODUCT(on): the white-label switch of the global record.
int set_white_label_product(glExecType* exec, unsigned char*) {
  const short on = Pop_bool(exec);
  if (exec->runError) return 0;
  gbuiltinsp->whiteLabel.store(on ? 1 : 0);
  return 1;
}

int is_dravnik_product(glExecType* exec, unsigned char*) {
  Push_bool(IsDravnikProduct() ? 1 : 0, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x87, 2, is_high_res_screen},
    {0x87, 10, field_is_ok_by},
    {0x87, 18, create_init_obj},
    {0x87, 19, add_to_init_obj},
    {0x87, 25, set_white_label_product},
    {0x87, 26, record_add_begin},
    {0x87, 27, end_record_add},
    {0x87, 30, register_ws},
    {0x87, 31, file_exists},
    {0x87, 32, dir_exists},
    {0x87, 33, change_field<ChangeField>},
    {0x87, 34, disable_index},
    {0x87, 35, change_field<ChangeMatrixField>},
    {0x87, 36, log_text},
    {0x87, 37, string_from_string_set},
    {0x87, 38, add_language_lazily},
    {0x87, 39, run_shell_script_get_stdout},
    {0x87, 40, field_is_html_flag},
    {0x87, 47, link_qob},
    {0x87, 48, is_dravnik_product},
    {0x87, 49, count_files_in_dir},
    {0x87, 50, setting_ws},
};

}  // namespace

BuiltinCases Family87Cases() { return {kCases, int(std::size(kCases))}; }
