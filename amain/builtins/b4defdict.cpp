// Family 0x82: the members that build the data dictionary (registers,
// fields, keys, matrices inside records, blocks and synchronisation
// markers), the language texts and the registrations of the user
// interface.
//
// Each case pops its arguments last first and calls one builder of the
// definitions layer (defs/), which keeps the definition under
// construction in the calling thread's state; misuse is reported by the
// builders. Integers are converting pops unless a line says strict; texts
// are cut at 255 bytes unless a line says whole.
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "builtins/b4bodies.h"
#include "builtins/b4builtinsenv.h"
#include "builtins/b4pops_int.h"
#include "defs/d8build.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8langtable.h"
#include "defs/d8registry.h"
#include "defs/d8usererr.h"
#include "files/f4log.h"
#include "base/m4exit.h"
#include "startup/m4vatlaw.h"
#include "sync/y4autosync.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "platform/osdialogs.h"

UserMessageHook gUserMessageHook = nullptr;

namespace {

// Block flag bits set by the block members.
constexpr int32_t kBlockForceSingleUser = 1;
constexpr int32_t kBlockLoadOnStartup = 2;
constexpr int32_t kBlockCacheInClient = 4;

// ---- Registers and fields ----

// RecordBegin / SimpleRecordBegin(cname, cvname, tagname).
template <short kSimple>
int record_begin(glExecType* exec, unsigned char*) {
  const std::string tag = PopText255(exec);
  const std::string cvname = PopText255(exec);
  const std::string cname = PopText255(exec);
  if (exec->runError) return 0;
  StRc(gdefsp, exec, cname.c_str(), kSimple, tag.c_str(), cvname.c_str(), 0);
  return 1;
}

// RecordField(name, type, length, options).
int record_field(glExecType* exec, unsigned char*) {
  const std::string options = PopText255(exec);
  const short length = Pop_cvtint(exec);
  const short type = Pop_cvtint(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Rec2Field(gdefsp, name.c_str(), M4Type(type), length, options.c_str(), 0);
  return 1;
}

int end_record(glExecType*, unsigned char*) {
  EndRc(gdefsp);
  return 1;
}

// ImpExpLevel(level): of the register under construction, else the block.
int imp_exp_level(glExecType* exec, unsigned char*) {
  const short level = Pop_cvtint(exec);
  if (exec->runError) return 0;
  ImpExpLevel(exec, level);
  return 1;
}

// The field-role members (field name; "-" clears the role).
template <void (*Setter)(const char*)>
int field_role(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Setter(name.c_str());
  return 1;
}

int serial_no_block(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  SerialNoBlock(exec, name.c_str());
  return 1;
}

int used_in_c(glExecType* exec, unsigned char*) {
  const short value = Pop_cvtint(exec);
  if (exec->runError) return 0;
  UsedInC(exec, value);
  return 1;
}

int register_for_all_companies(glExecType* exec, unsigned char*) {
  const short on = Pop_cvtint(exec);
  if (exec->runError) return 0;
  RegisterForAllCompanies(on != 0);
  return 1;
}

int virtual_register(glExecType*, unsigned char*) {
  VirtualRegister();
  return 1;
}

// ---- Keys ----

// MainKeyBegin(name, flag): any non-zero flag is kind 1.
int main_key_begin(glExecType* exec, unsigned char*) {
  const short flag = Pop_cvtint(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Key2Begin(name.c_str(), 1, 0, 1, flag != 0 ? 1 : 0, -1);
  return 1;
}

// KeyBegin(name) with kind 0, SubsetKeyBegin and SubsetKeyBegin2(name)
// with kind 1.
template <short kKind>
int key_begin(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Key2Begin(name.c_str(), 0, 0, 0, kKind, -1);
  return 1;
}

// KeyBegin2(name, extra long).
int key_begin2(glExecType* exec, unsigned char*) {
  const int extra = Pop_long(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Key2Begin(name.c_str(), 0, 0, 0, 0, extra);
  return 1;
}

int key_segment(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Key2Seg(name.c_str());
  return 1;
}

int synchronization_index(glExecType*, unsigned char*) {
  SynchronizationIndex();
  return 1;
}

// Name segments of the key begun last: APPENDFIELDTOKEYNAME (kind 0),
// APPENDLISTFIELDTOKEYNAME (3), AppendTagsToKeyName (4), by field name.
template <short kKind>
int append_to_key_name(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  KeyNameSeg(name.c_str(), "", kKind);
  return 1;
}

// APPENDMATRIXFIELDTOKEYNAME(matrix field, second matrix field or "").
int append_matrix_field_to_key_name(glExecType* exec, unsigned char*) {
  const std::string second = PopText255(exec);
  const std::string first = PopText255(exec);
  if (exec->runError) return 0;
  KeyNameSeg(first.c_str(), second.c_str(), 2);
  return 1;
}

int store_in_base_key(glExecType*, unsigned char*) {
  StoreInBaseKey();
  return 1;
}

// ---- Matrices inside records ----

// ArrayBegin(name, array name, size): the first argument is not used.
int array_begin(glExecType* exec, unsigned char*) {
  const short size = Pop_cvtint(exec);
  const std::string arrayName = PopText255(exec);
  PopText255(exec);
  if (exec->runError) return 0;
  StAr(arrayName.c_str(), size);
  return 1;
}

// ArrayField(name, type strict, length, options).
int array_field(glExecType* exec, unsigned char*) {
  const std::string options = PopText255(exec);
  const short length = Pop_cvtint(exec);
  const short type = Pop_int(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Ar2Field(gdefsp, name.c_str(), M4Type(type), length, options.c_str());
  return 1;
}

int end_array(glExecType*, unsigned char*) {
  EndAr();
  return 1;
}

int array_row_type(glExecType* exec, unsigned char*) {
  const short type = Pop_cvtint(exec);
  if (exec->runError) return 0;
  ArrayRowType(type);
  return 1;
}

// ---- Blocks ----

// BlockBegin(cname, cvname, tagname).
int block_begin(glExecType* exec, unsigned char*) {
  const std::string tag = PopText255(exec);
  const std::string cvname = PopText255(exec);
  const std::string cname = PopText255(exec);
  if (exec->runError) return 0;
  StBl(cname.c_str(), tag.c_str(), cvname.c_str());
  return 1;
}

int end_block(glExecType*, unsigned char*) {
  EndBl();
  return 1;
}

int block_in_server(glExecType*, unsigned char*) {
  SetBlockInServer();
  return 1;
}

int block_for_all_companies(glExecType*, unsigned char*) {
  SetBlockForAllCompanies();
  return 1;
}

// LOADBLOCKONSTARTUP, CACHEBLOCKINCLIENT and FORCESINGLEUSERONBLOCKCHANGE
// build on one another: a block loaded on start-up is also cached in the
// client, and both follow the program's single-user-blocks switch.
int force_single_user(glExecType*, unsigned char*) {
  SetBlockFlagBits(kBlockForceSingleUser, gbasep && gbuiltinsp->singleUserBlocks);
  return 1;
}

int cache_block_in_client(glExecType* exec, unsigned char* stop) {
  SetBlockFlagBits(kBlockCacheInClient, true);
  return force_single_user(exec, stop);
}

int load_block_on_startup(glExecType* exec, unsigned char* stop) {
  SetBlockFlagBits(kBlockLoadOnStartup, true);
  return cache_block_in_client(exec, stop);
}

// ---- Synchronisation markers ----

// NEWAUTOSYNCREGISTER(direction strict, flag).
int new_autosync_register(glExecType* exec, unsigned char*) {
  const short flag = Pop_cvtint(exec);
  const short direction = Pop_int(exec);
  if (exec->runError) return 0;
  NewAutosyncHeader(direction, flag != 0 ? 1 : 0);
  return 1;
}

// NEWAUTOSYNCBLOCK / NEWAUTOSYNCHBLOCK(direction strict): with and without
// the synchronisation fields.
template <short kWithFields>
int new_autosync_block(glExecType* exec, unsigned char*) {
  const short direction = Pop_int(exec);
  if (exec->runError) return 0;
  NewAutosyncBlockHeader(direction, kWithFields);
  return 1;
}

// ---- Language texts ----

// SString(number long, text whole): user-interface text number n of the
// thread's current language.
int s_string(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int number = Pop_long(exec);
  if (exec->runError) return 0;
  SString(number, text);
  return 1;
}


// The (number, text) arguments of a message built-in, the text as a
// length-byte string of at most 255 bytes; false after a run error.
bool pop_message(glExecType* exec, int& number, unsigned char (&ptext)[256]) {
  hstring text;
  Pop_m4str(text, exec);
  number = Pop_long(exec);
  if (exec->runError) return false;
  const int n = text.length() < 255 ? text.length() : 255;
  ptext[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(ptext + 1, text.data(), size_t(n));
  return true;
}

// MESSAGEBOX(number, text): raises user message `number` with the text,
// which the user sees as an alert (or the web session collects). The box
// is the script's own: an unattended run on a display still shows it
// (platform/osdialogs.h).
int message_box(glExecType* exec, unsigned char*) {
  int number = 0;
  unsigned char ptext[256];
  if (!pop_message(exec, number, ptext)) return 0;
  OSSetAlertAskedByScript(true);
  if (gUserMessageHook) {
    gUserMessageHook(number, ptext);
  } else {
    ErrorStr(ptext);
  }
  OSSetAlertAskedByScript(false);
  return 1;
}

// CHECKMARKBOX(number, text): the notice of user message `number` with the
// text, shown with the check mark (the web session being served collects
// it instead), for what went well.
int checkmark_box(glExecType* exec, unsigned char*) {
  int number = 0;
  unsigned char ptext[256];
  if (!pop_message(exec, number, ptext)) return 0;
  OSSetAlertAskedByScript(true);
  Checkmark1(number, ptext);
  OSSetAlertAskedByScript(false);
  return 1;
}

// SETLANGMODE(mode, language code, third): switches the thread to the
// code's language structure, created when missing.
int set_lang_mode(glExecType* exec, unsigned char*) {
  const short third = Pop_cvtint(exec);
  const std::string code = PopText255(exec);
  const short mode = Pop_cvtint(exec);
  if (exec->runError) return 0;
  SetLangMode(mode, code.c_str(), third, true);
  return 1;
}

// DICTTERM(key whole, term whole): a dictionary term of the current
// language.
int dict_term(glExecType* exec, unsigned char*) {
  hstring term, key;
  Pop_m4str(term, exec);
  Pop_m4str(key, exec);
  if (exec->runError) return 0;
  DictTerm(key, term);
  return 1;
}

// HasLocalization(code whole).
int has_localization(glExecType* exec, unsigned char*) {
  const std::string code = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(HasLocalization(code.c_str()) ? 1 : 0, exec);
  return 1;
}

// ---- Registrations ----

// MODULE(name, description, number, key).
int module(glExecType* exec, unsigned char*) {
  const std::string key = PopText255(exec);
  const short number = Pop_cvtint(exec);
  const std::string description = PopText255(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Module(name, description, number, key, 0, "");
  return 1;
}

// ROLEMOD(name, description, number, key, extra).
int role_module(glExecType* exec, unsigned char*) {
  const std::string extra = PopText255(exec);
  const std::string key = PopText255(exec);
  const short number = Pop_cvtint(exec);
  const std::string description = PopText255(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Module(name, description, number, key, 2, extra);
  return 1;
}

// REGISTER(name, description, third whole, fourth).
int register_(glExecType* exec, unsigned char*) {
  const std::string fourth = PopText255(exec);
  const std::string third = PopTextWhole(exec);
  const std::string description = PopText255(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Register(name, description, third, fourth);
  return 1;
}

// SETTING(name, second whole, third).
int setting(glExecType* exec, unsigned char*) {
  const std::string third = PopText255(exec);
  const std::string second = PopTextWhole(exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  Setting(name, second, third);
  return 1;
}

// REPORT and Document (five texts).
template <void (*Add)(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&)>
int five_texts(glExecType* exec, unsigned char*) {
  std::string t[5];
  for (int i = 4; i >= 0; i--) t[i] = PopText255(exec);
  if (exec->runError) return 0;
  Add(t[0], t[1], t[2], t[3], t[4]);
  return 1;
}

// MAINTENANCE (four texts), listed in the user interface.
int maintenance(glExecType* exec, unsigned char*) {
  std::string t[4];
  for (int i = 3; i >= 0; i--) t[i] = PopText255(exec);
  if (exec->runError) return 0;
  Maintenance(t[0], t[1], t[2], t[3], true);
  return 1;
}

// EXPORT and IMPORT (four texts).
template <void (*Add)(const std::string&, const std::string&, const std::string&, const std::string&)>
int four_texts(glExecType* exec, unsigned char*) {
  std::string t[4];
  for (int i = 3; i >= 0; i--) t[i] = PopText255(exec);
  if (exec->runError) return 0;
  Add(t[0], t[1], t[2], t[3]);
  return 1;
}

// USERREPORT(number, three texts): popped; nothing registered.
int user_report(glExecType* exec, unsigned char*) {
  const std::string c = PopText255(exec);
  const std::string b = PopText255(exec);
  const std::string a = PopText255(exec);
  const short number = Pop_cvtint(exec);
  if (exec->runError) return 0;
  UserReport(number, a, b, c);
  return 1;
}

// Indexes kept as cases that do nothing (no declaration names them).
int nothing(glExecType*, unsigned char*) { return 1; }

// ADDREGISTERTOAUTOSYNC(record, company strict) / ADDBLOCKTOAUTOSYNC(block
// record, company strict): the register or block of the argument joins the
// automatic synchronisation for the company.
template <bool kBlock>
int add_to_autosync(glExecType* exec, unsigned char*) {
  const int value = Pop_int(exec);
  if (exec->runError) return 0;
  stack_atom* top = TopCell(exec);
  void* image = nullptr;
  FileDesc2* file = nullptr;
  BlockDesc* block = nullptr;
  stack_atom* rec = Pop_record(&image, &file, &block, nullptr, exec);
  if (!rec) return 0;
  // A record cell stays on the stack: it is this member's argument.
  if (rec == top) Pop_nul(exec);
  if (kBlock && block) AddBlockToAutoSync(block, value);
  else if (!kBlock && file) AddRegisterToAutoSync(file, value);
  else
    LogCText(kBlock ? "ADDBLOCKTOAUTOSYNC: the argument is not a block"
                    : "ADDREGISTERTOAUTOSYNC: the argument is not a register record",
             kVerbSilent, nullptr);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x82, 0, record_begin<0>},
    {0x82, 1, record_field},
    {0x82, 2, main_key_begin},
    {0x82, 3, key_segment},
    {0x82, 4, key_begin<0>},
    {0x82, 5, end_record},
    {0x82, 6, array_begin},
    {0x82, 7, array_field},
    {0x82, 8, end_array},
    {0x82, 9, record_begin<1>},
    {0x82, 10, array_row_type},
    {0x82, 11, block_begin},
    {0x82, 12, end_block},
    {0x82, 13, s_string},
    {0x83, 206, message_box},
    {0x86, 204, checkmark_box},
    {0x82, 17, imp_exp_level},
    {0x82, 18, block_in_server},
    {0x82, 19, block_for_all_companies},
    {0x82, 56, module},
    {0x82, 57, register_},
    {0x82, 58, setting},
    {0x82, 59, five_texts<Report>},
    {0x82, 60, five_texts<Document>},
    {0x82, 61, maintenance},
    {0x82, 62, four_texts<Export>},
    {0x82, 63, four_texts<Import>},
    {0x82, 64, user_report},
    {0x82, 69, field_role<FieldIsTransDate>},
    {0x82, 94, set_lang_mode},
    {0x82, 95, key_begin<1>},
    {0x82, 112, field_role<FieldIsLocation>},
    {0x82, 113, field_role<FieldIsGroup>},
    {0x82, 114, field_role<FieldIsUser>},
    {0x82, 115, field_role<FieldIsInvalid>},
    {0x82, 123, serial_no_block},
    {0x82, 124, used_in_c},
    {0x82, 126, synchronization_index},
    {0x82, 127, register_for_all_companies},
    {0x82, 129, nothing},
    {0x82, 130, nothing},
    {0x82, 146, new_autosync_register},
    {0x82, 172, key_begin2},
    {0x82, 175, virtual_register},
    {0x82, 198, new_autosync_block<1>},
    {0x82, 201, new_autosync_block<0>},
    {0x82, 221, add_to_autosync<false>},
    {0x82, 222, add_to_autosync<true>},
    {0x82, 225, dict_term},
    {0x82, 229, load_block_on_startup},
    {0x82, 230, force_single_user},
    {0x82, 231, cache_block_in_client},
    {0x82, 242, has_localization},
    {0x82, 244, role_module},
    {0x84, 96, append_to_key_name<0>},
    {0x84, 97, append_matrix_field_to_key_name},
    {0x84, 98, append_to_key_name<3>},
    {0x84, 113, store_in_base_key},
    {0x86, 157, append_to_key_name<4>},
};

}  // namespace

BuiltinCases DefDictCases() { return {kCases, int(std::size(kCases))}; }
