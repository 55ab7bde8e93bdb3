// The window members of families 0x83 to 0x85: opening, finding, closing,
// selecting and re-running windows, their titles, states and variables.
// Window members run on the main thread; a number that names no open
// window gives 0, false or an empty text.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "accounting/a4openwindow.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "vm/q4callstack.h"
#include "builtins/b4windowhooks.h"
#include "commands/w4buttons.h"
#include "commands/w4smallsvc.h"
#include "compiler/q4hooks.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "impex/i4importfiles.h"
#include "records/m4compare.h"
#include "records/m4image.h"
#include "lists/u4fielderr.h"
#include "lists/u4regwindow.h"
#include "lists/u4regnames.h"
#include "lists/u4rlselect.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4savefile.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

WindowCommandHooks gWindowCommandHooks;

namespace {

// CURWINDOW: the current window number, 0 when below 1.
int cur_window(glExecType* exec, unsigned char*) {
  const int wn = CurScriptWindow();
  Push_int(short(wn < 1 ? 0 : wn), exec);
  return 1;
}

// OPENWINDOW(class, view mode, mother, subset, name argument, record).
int open_window(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string nameArg = PopText255(exec);
  const std::string subset = PopText255(exec);
  const short mother = Pop_int(exec);
  const short mode = Pop_int(exec);
  const std::string cls = PopText255(exec);
  if (exec->runError) return 0;
  const int wn = OpenWindow(cls.c_str(), rec.reg, rec.reg ? rec.image : nullptr, mother, mode, subset.c_str(),
                            nameArg.c_str(), true);
  Push_int(short(wn), exec);
  return 1;
}

// OpenWindowOnClient(class, view mode, not used, subset, name argument,
// record, user sign, record state): the client where that user is logged
// in opens the window.
int open_window_on_client(glExecType* exec, unsigned char*) {
  const short state = Pop_int(exec);
  const std::string sign = PopText255(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string nameArg = PopText255(exec);
  const std::string subset = PopText255(exec);
  (void)Pop_int(exec);
  const short mode = Pop_int(exec);
  const std::string cls = PopText255(exec);
  if (exec->runError) return 0;
  (void)OpenWindowOnClient(cls.c_str(), rec.reg, rec.reg ? rec.image : nullptr, mode, subset.c_str(), nameArg.c_str(),
                           sign.c_str(), state);
  return 1;
}

int find_window(glExecType* exec, unsigned char*) {
  const std::string cls = PopText255(exec);
  if (exec->runError) return 0;
  Push_int(short(WNameFind(cls.c_str(), CurCompileType())), exec);
  return 1;
}

// CLOSEWINDOW(w): the current window becomes w's mother (or the one below
// the current number) before w closes.
int close_window(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  const int mother = MotherWindow(wn);
  const int cur = CurScriptWindow();
  SetCurScriptWindow(int16_t(mother > 0 ? mother : cur - 1 > 0 ? cur - 1 : 0));
  WClose(short(wn), 1);
  return 1;
}

int mother_window(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  Push_int(short(MotherWindow(wn)), exec);
  return 1;
}

int window_state(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  int state = 0;
  if (wn == kPseudoWindow) state = GetRa(kPseudoWindow) ? 1 : 0;
  else if (WindowOpen(wn)) state = WindowState(wn);
  Push_int(short(state), exec);
  return 1;
}

int window_valid(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  Push_bool(WindowOpen(wn) && WindowWcdp(wn, 1) ? 1 : 0, exec);
  return 1;
}

int get_window_class(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  const char* cls = WindowOpen(wn) ? WindowWName(wn) : nullptr;
  Push_cstr(cls ? cls : "", exec);
  return 1;
}

int get_window_string(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  char text[256];
  GetWnVar(wn, hstring().copyc(name.c_str()), 0, text, exec, STYP_STR);
  Push_strp(text, exec);
  return 1;
}

int put_window_string(glExecType* exec, unsigned char*) {
  hstring value;
  Pop_m4str(value, exec);
  const std::string name = PopText255(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (!WindowOpen(wn)) return 1;
  PutWnString(wn, name.c_str(), value);
  SetUpdate(wn, true);
  return 1;
}

int set_window_title(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (WindowOpen(wn)) SetWindowTitle(wn);
  return 1;
}

int select_window(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (WindowOpen(wn)) SelectM4Window(wn);
  return 1;
}

// RERUNWINDOWDEF(window): declared as a text, read as a number.
int rerun_window_def(glExecType* exec, unsigned char*) {
  Cvt_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  ReRunWindowDef(wn);
  return 1;
}

// TOOLACTION(window, action, value, flag): runs the toolbar action for the
// window as a button carrying it would; the values go through unchanged
// (the action itself ignores a window that is not open and a code
// outside its table).
int tool_action(glExecType* exec, unsigned char*) {
  const bool shift = Pop_bool(exec) != 0;
  const short value = Pop_int(exec);
  const short code = Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  ToolAction(int(wn), int(code), int(value), shift);
  return 1;
}

int update_named_window(glExecType* exec, unsigned char*) {
  const std::string cls = PopText255(exec);
  if (exec->runError) return 0;
  UpdateNamedWindow(cls.c_str());
  return 1;
}

// WINDOWACTIVEBUTTON(w): the control the mouse tracks (-1 none).
int window_active_button(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  Push_int(short(WindowActiveButton(wn)), exec);
  return 1;
}

// WINDOWFIELDGOTO(w, record, row, field, select): the focus on the control
// that shows the field of the record's register (or block).
int window_field_goto(glExecType* exec, unsigned char*) {
  const bool select = Pop_bool(exec) != 0;
  const std::string field = PopText255(exec);
  const short row = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char name[256];
  name[0] = static_cast<unsigned char>(field.size());
  std::copy(field.begin(), field.end(), name + 1);
  WindowFieldGoto(wn, rec.reg, rec.block, row, name, select);
  return 1;
}

// MenuExists(w, second, entry).
int menu_exists(glExecType* exec, unsigned char*) {
  const std::string entry = PopText255(exec);
  const bool second = Pop_bool(exec) != 0;
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  Push_bool(MenuExists(wn, second, entry.c_str()) ? 1 : 0, exec);
  return 1;
}

// A settings window's block into a variable of that block: a single
// block's fields, or the rows with their count. A variable of another
// block is left as it is.
void GetWindowBlock(int wn, RecArg& rec) {
  void* area = GetRa(wn);
  if (!area || WindowFile(wn) || WindowBlock(short(wn)) != rec.block) return;
  const int kind = WindowType(wn);
  if (rec.block->kind == 1) {
    if (kind == 8 && rec.image) CopySBlock(rec.block, area, rec.image);
    return;
  }
  handle_dummy_struct** slot = rec.RowSlot();
  const M4Handle rows = *static_cast<M4Handle*>(area);
  if (kind != 9 || !slot || !IsLoadedHandle(rows)) return;
  CopyHBlock(rec.block, rows, HandleSize(rows), slot);
  // The variable's second reference follows its rows.
  if (rec.Cell()) rec.Cell()->rec.image = *slot;
}

// GETWINDOWRECORD(w, record): the web API's record (window 4242) or an
// open window's record into a record variable of the same register; a
// settings window's rows or single block, as the window holds them now
// (changes not stored yet among them), into a variable of its block.
int get_window_record(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (wn == kPseudoWindow && GetRa(kPseudoWindow) && rec.reg && Wst().pseudoReg == rec.reg && rec.image) {
    CopyPost(rec.reg, GetRa(kPseudoWindow), rec.image);
    return 1;
  }
  if (wn < 1 || wn > 100 || !WindowOpen(wn)) {
    LogCText("GetWindowRecord with no window", kVerbSilent, nullptr);
    QslCallStack(exec, "GetWindowRecord with no window", false, false);
    return 1;
  }
  if (!rec.reg && rec.block) {
    GetWindowBlock(wn, rec);
    return 1;
  }
  if (!rec.reg || !rec.image) return 1;
  FileDesc2* shown = WindowFile(wn);
  if (shown && shown != rec.reg) {
    std::string line = std::string("GetWindowRecord with wrong Record fnr ") + rec.reg->cname + " fnr2 " + shown->cname;
    LogCText(line.c_str(), kVerbSilent, nullptr);
    QslCallStack(exec, "GetWindowRecord with wrong Record", true, true);
    return 1;
  }
  if (void* area = GetRa(wn)) CopyPost(rec.reg, area, rec.image);
  return 1;
}

// READMARKEDRECORD(window, record): the first marked record of a list
// window into the record (a to-do window gives its first marked item's
// activity, for an activity record); false when none was read, inside a
// send to the server, or when the record is not of the list's register.
// The window comes as text.
int read_marked_record(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string window = PopText255(exec);
  if (exec->runError) return 0;
  const int wn = std::atoi(window.c_str());
  bool read = false;
  if (GetThreadSendLevel() == 0 && wn >= 1 && wn <= 100 && WindowOpen(wn) && rec.reg && rec.image) {
    if (WindowIsNamedClass(short(wn), "ToDoWClass"))
      read = std::strcmp(rec.reg->cname, "ActVc") == 0 && ToDoFirstMarkRec(short(wn), rec.image);
    else if (WindowRecordListFile(wn) == rec.reg)
      read = RLFirstMarkRec(wn, rec.image);
  }
  Push_bool(read ? 1 : 0, exec);
  return 1;
}

// PUTWINDOWRECORD(w, record): the record into the web API's record (window
// 4242) or into an open window. A window that shows a register takes only a
// record of that register, a settings window only its own block, and a
// window with neither (a report's window) only a report criteria record or
// one of a virtual register; any other record is refused with a log line
// and the script's call stack, and the window is left. A report's or
// settings window not yet being changed starts its change first (a
// settings window locks its block); when it may not be changed, nothing is
// copied (nor for a record equal to the one an unchanged window holds).
// The window shows the new values at once: its controls and lists are
// refreshed from the record.
int put_window_record(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (wn == kPseudoWindow) {
    if (GetRa(kPseudoWindow) && rec.reg && Wst().pseudoReg == rec.reg && rec.image)
      CopyPost(rec.reg, rec.image, GetRa(kPseudoWindow));
    return 1;
  }
  if (wn < 1 || wn > 100 || !WindowOpen(wn) || !(rec.reg || rec.block)) return 1;
  FileDesc2* shown = WindowFile(wn);
  BlockDesc* shownBlock = shown ? nullptr : WindowBlock(wn);
  const bool criteria = rec.reg && (std::strcmp(rec.reg->cname, "RcVc") == 0 || (rec.reg->flags & kRegVirtual));
  const char* refusal = nullptr;
  if (shown && shown != rec.reg) refusal = "PutWindowRecord with wrong fnr";
  else if (shownBlock && shownBlock != rec.block) refusal = "PutWindowRecord with wrong bln";
  else if (!shown && !shownBlock && !criteria) refusal = "PutWindowRecord with no record or block allowed";
  if (refusal) {
    QslCallStack(exec, refusal, false, false);
    return 1;
  }
  void* area = GetRa(wn);
  if (!area) return 1;
  // A record the script gave back as the window holds it changes nothing:
  // an unchanged window stays so, its record not locked (scripts put the
  // record back after each edited field, changed or not).
  if (WindowState(wn) == 0 && rec.reg && rec.image && Comp2Posts(rec.reg, rec.image, area, -2, false)) return 1;
  // A record window's change locks its stored record; the starter
  // application's invoice window puts its re-summed record back after
  // every field left, and would show itself changed with nothing typed.
  // There the record is shown as before, the window's state left.
  const int kind = WindowType(wn);
  const bool recordWindow = kind == 3 || kind == 11;
  if (WindowState(wn) == 0 && !recordWindow) (void)DoUpdate(wn);
  if (!WindowOpen(wn) || (WindowState(wn) == 0 && !recordWindow)) return 1;
  area = GetRa(wn);
  if (!area) return 1;
  if (shownBlock) {
    if (shownBlock->kind == 1 && kind == 8 && rec.image) {
      CopySBlock(shownBlock, rec.image, area);
    } else if (shownBlock->kind != 1 && kind == 9) {
      handle_dummy_struct** slot = rec.RowSlot();
      M4Handle rows = slot ? *slot : nullptr;
      if (!IsLoadedHandle(rows)) return 1;
      CopyHBlock(shownBlock, rows, HandleSize(rows), static_cast<M4Handle*>(area));
    } else {
      return 1;
    }
    SetUpdate(wn, true);
    // The window's views show what its record holds from now on, not at
    // some later repaint: the rows and fields are pushed into them here.
    UpdateRecordData(wn, false);
    return 1;
  }
  CopyPost(rec.reg, rec.image, area);
  if (criteria && std::strcmp(rec.reg->cname, "RcVc") == 0) SetUpdate(wn, true);
  SetTablesToReload(wn);
  UpdateRecordData(wn, false);
  return 1;
}

// WindowDoOK(w, unused): the OK command as given by a script; its result.
int window_do_ok(glExecType* exec, unsigned char*) {
  (void)Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  const bool ok = gWindowCommandHooks.doOK && gWindowCommandHooks.doOK(wn);
  Push_bool(ok ? 1 : 0, exec);
  return 1;
}

int window_do_cancel(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (gWindowCommandHooks.doCancel) gWindowCommandHooks.doCancel(wn);
  return 1;
}

int window_do_duplicate(glExecType* exec, unsigned char*) {
  (void)Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (gWindowCommandHooks.doDuplicate) gWindowCommandHooks.doDuplicate(wn);
  return 1;
}

int window_do_new(glExecType* exec, unsigned char*) {
  (void)Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (gWindowCommandHooks.doNew) gWindowCommandHooks.doNew(wn);
  return 1;
}

// WINDOWSTYLE(class): the style of the class.
int window_style(glExecType* exec, unsigned char*) {
  const std::string cls = PopText255(exec);
  if (exec->runError) return 0;
  Push_long(gWindowCommandHooks.namedStyle ? gWindowCommandHooks.namedStyle(cls.c_str()) : 1, exec);
  return 1;
}

int string_list_width(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  Push_int(short(gWindowCommandHooks.stringListWidth ? gWindowCommandHooks.stringListWidth(wn) : 0), exec);
  return 1;
}

// SAVEFILEDIALOG(name, extra, type): the save dialog, proposing the name,
// for files of the type (any type when empty); the chosen path, or an
// empty text when cancelled.
int save_file_dialog(glExecType* exec, unsigned char*) {
  const std::string type = PopText255(exec);
  const std::string second = PopText255(exec);
  const std::string proposed = PopText255(exec);
  if (exec->runError) return 0;
  unsigned char name[256];
  name[0] = static_cast<unsigned char>(proposed.size());
  std::memcpy(name + 1, proposed.data(), proposed.size());
  char extra[256];
  std::snprintf(extra, sizeof extra, "%s", second.c_str());
  hstring choice;
  if (!M4SaveFileDialog(name, extra, type.c_str(), choice)) name[0] = 0;
  Push_strp(reinterpret_cast<const char*>(name), exec);
  return 1;
}

// OPENFILEDIALOG(types, &path): the open dialog for files of the
// comma-separated types; the variable gets the chosen path, or an empty
// text when nothing was chosen; the result is whether a path was chosen.
int open_file_dialog(glExecType* exec, unsigned char*) {
  stack_atom* var = Pop_vararg2(exec);
  const std::string types = PopText255(exec);
  if (exec->runError) return 0;
  char path[256];
  M4OpenFileDialog(path, types.c_str(), true);
  if (var && var->type == STYP_STR) Put_str(reinterpret_cast<const unsigned char*>(path), int(strlen(path)), var);
  Push_bool(path[0] != 0, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 6, read_marked_record},  {0x84, 58, save_file_dialog},   {0x86, 147, open_file_dialog},
    {0x84, 162, window_do_ok},      {0x84, 163, window_do_cancel},  {0x84, 166, window_do_duplicate},
    {0x84, 167, window_do_new},     {0x85, 160, window_style},      {0x85, 170, string_list_width},
    {0x83, 104, get_window_record}, {0x83, 105, put_window_record},
    {0x83, 143, cur_window},        {0x83, 144, open_window},      {0x83, 197, window_state},
    {0x83, 201, find_window},       {0x83, 202, close_window},     {0x83, 228, mother_window},
    {0x84, 12, select_window},      {0x84, 25, get_window_class},  {0x84, 111, set_window_title},
    {0x84, 112, window_valid},      {0x84, 152, get_window_string}, {0x84, 153, put_window_string},
    {0x85, 67, update_named_window}, {0x85, 135, rerun_window_def}, {0x85, 137, tool_action},
    {0x84, 62, window_active_button}, {0x83, 209, window_field_goto}, {0x86, 228, menu_exists},
    {0x85, 213, open_window_on_client},
};

}  // namespace

BuiltinCases WindowCases() { return {kCases, int(std::size(kCases))}; }
