// Value sets and string sets: the definition members that build them and
// the members that read set values; the members of the absent relational
// register store; the program type; the import of a named file.
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "base/m4langstate.h"
#include "builtins/b4pops_int.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8sets.h"
#include "records/m4dbseams.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4setvalues.h"
#include "startup/m4language.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// SetBegin(number int)
int set_begin(glExecType* exec, unsigned char*) {
  const short number = Pop_cvtint(exec);
  if (exec->runError) return 0;
  SetBegin(number);
  return 1;
}

// SetText(value int, text string)
int set_text(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  const short value = Pop_cvtint(exec);
  if (exec->runError) return 0;
  SetText(value, HstrOf(text));
  return 1;
}

int end_set(glExecType*, unsigned char*) {
  EndSet();
  return 1;
}

// StrSetBegin(number int)
int str_set_begin(glExecType* exec, unsigned char*) {
  const short number = Pop_cvtint(exec);
  if (exec->runError) return 0;
  StrSetBegin(number);
  return 1;
}

// StrSetAdd(number int)
int str_set_add(glExecType* exec, unsigned char*) {
  const short number = Pop_cvtint(exec);
  if (exec->runError) return 0;
  StrSetAdd(number);
  return 1;
}

// StrSetText(code, text)
int str_set_text(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  const std::string code = PopTextWhole(exec);
  if (exec->runError) return 0;
  StrSetText(HstrOf(code), HstrOf(text));
  return 1;
}

// StrSet2Text(text, code): StrSetText with the arguments exchanged.
int str_set2_text(glExecType* exec, unsigned char*) {
  const std::string code = PopTextWhole(exec);
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  StrSetText(HstrOf(code), HstrOf(text));
  return 1;
}

int end_str_set(glExecType*, unsigned char*) {
  EndStrSet();
  return 1;
}

// GetSetFromID(set int, value int): the text of the value.
int get_set_from_id(glExecType* exec, unsigned char*) {
  const short value = Pop_cvtint(exec);
  const short set = Pop_cvtint(exec);
  if (exec->runError) return 0;
  hstring text;
  GetSetFromID(set, value, nullptr, text);
  Push_hstr(text, exec);
  return 1;
}

// StringFromStringSetNr(set int, position int): the code at the position.
int string_from_string_set_nr(glExecType* exec, unsigned char*) {
  const short pos = Pop_cvtint(exec);
  const short set = Pop_cvtint(exec);
  if (exec->runError) return 0;
  hstring text, code;
  GetStrSetFromNr(set, pos, text, code);
  Push_hstr(code, exec);
  return 1;
}

// Switches the thread's language and its language structures to code.
void SwitchLanguage(const char* code) {
  (void)SetCurrentLanguage(nullptr, code, -1, false);
  LangStructType* lang = FindLangTable(code, false, true, true);
  SetThreadLangStruct(lang);
  SetThreadCurLangStruct(lang);
}

// StringFromStringSetLang(set int, code string, language string): the
// text of the code in the language; the thread's language is switched for
// the look-up and back.
int string_from_string_set_lang(glExecType* exec, unsigned char*) {
  const std::string language = PopText255(exec);
  const std::string code = PopText255(exec);
  const short set = Pop_cvtint(exec);
  if (exec->runError) return 0;
  m4LangState* state = CurrentLangState();
  const std::string before = state ? std::string(state->langCode) : std::string();
  LangStructType* threadBefore = GetThreadLangStruct();
  LangStructType* curBefore = GetThreadCurLangStruct();
  SwitchLanguage(language.c_str());
  hstring text;
  GetStrSetFromID(set, HstrOf(code.size() > 255 ? code.substr(0, 255) : code), nullptr, text);
  if (text.length() > 255) {
    hstring cut;
    text.left(255, cut);
    text = cut;
  }
  if (state) (void)SetCurrentLanguage(nullptr, before.c_str(), -1, false);
  SetThreadLangStruct(threadBefore);
  SetThreadCurLangStruct(curBefore);
  Push_hstr(text, exec);
  return 1;
}

// CLEARRDBDATA(text) and BUILDRDBDATA(text): the relational register
// store is not part of this program; nothing is done, false.
template <bool (*Operation)(const hstring&)>
int rdb_data(glExecType* exec, unsigned char*) {
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  Push_bool(Operation(h), exec);
  return 1;
}

// SetProgramType: the program type and product code again from the
// current language's texts.
int set_program_type(glExecType*, unsigned char*) {
  SetProgramType();
  return 1;
}

// ModuleExists(code): whether a module of the code is registered in the
// thread's language tables.
int module_exists(glExecType* exec, unsigned char*) {
  const std::string code = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(ModuleExists(code) ? 1 : 0, exec);
  return 1;
}

// REGISTERINTERFACENAME(name): the register's title for the name, from
// the register tables (the name itself when none has one).
int register_interface_name(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  hstring text;
  SysSetVcFromID(HstrOf(name), nullptr, text);
  Push_hstr(text, exec);
  return 1;
}

// READNAMEDFILE(name): imports the named text file into the database.
int read_named_file(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  (void)ReadNamedFile(HstrOf(name), false);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 156, read_named_file},
    {0x86, 205, set_program_type},
    {0x85, 70, rdb_data<ClearRDBData>}, {0x85, 71, rdb_data<BuildRDBData>},
    {0x82, 14, set_begin},       {0x82, 15, set_text},
    {0x82, 16, end_set},         {0x82, 82, str_set_begin},
    {0x82, 83, str_set_text},    {0x82, 84, str_set2_text},
    {0x82, 85, end_str_set},     {0x82, 153, str_set_add},
    {0x83, 120, string_from_string_set_lang},
    {0x84, 142, string_from_string_set_nr},
    {0x86, 168, get_set_from_id},
    {0x86, 13, register_interface_name},
    {0x86, 186, module_exists},
};

}  // namespace

BuiltinCases SetCases() { return {kCases, int(std::size(kCases))}; }
