// Family 0x84: times, numbers as text, the decimal variables of the
// execution context, random numbers, sleeping, files and folders, and the
// separators of the language state.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "vm/m4areas.h"
#include "platform/osquitsignal.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4machine.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "builtins/b4text_int.h"
#include "base/m4langstate.h"
#include "client/m4client.h"
#include "compiler/q4eval.h"
#include "engine/d4types.h"
#include "files/f4datafolder.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "impex/i4movefile.h"
#include "records/m4convert.h"
#include "startup/m4idle.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "net/s4message.h"
#include "platform/osrunloop.h"

namespace {

// ---- Times ----

// ADDMINUTES, ADDHOURS and ADDSECONDS: the amount is reduced to one day
// before it is added, so that hours times 60 cannot overflow.
template <int Unit>
int add_to_time(glExecType* exec, unsigned char*) {
  const int64_t n = Pop_long(exec);
  M4TimeRec time{};
  Pop_time(&time, exec);
  if (exec->runError) return 0;
  M4TimeRec out = time;
  if (Unit == 0) AddMinutes(&time, int32_t(n % 1440), &out);
  if (Unit == 1) AddMinutes(&time, int32_t(n * 60 % 1440), &out);
  if (Unit == 2) AddSeconds(&time, int32_t(n % 86400), &out);
  Push_time(&out, exec);
  return 1;
}

int string_to_time(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  M4TimeRec time;
  SetM4TimeBlank(&time);
  M4FromStr(&time, M4Time, 0, text, 0, 0);
  Push_time(&time, exec);
  return 1;
}

// ---- Numbers ----

int bytes_in_string(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  Push_long(text.length(), exec);
  return 1;
}

int cur_tick(glExecType* exec, unsigned char*) {
  Push_long(int(uint32_t(MillisecondsSinceStart())), exec);
  return 1;
}

int randomize(glExecType*, unsigned char*) {
  M4Randomize();
  return 1;
}

int random(glExecType* exec, unsigned char*) {
  const int high = Pop_long(exec);
  const int low = Pop_long(exec);
  if (exec->runError) return 0;
  Push_long(high < 0 ? 0 : GetRandom(low, high), exec);
  return 1;
}

// EVALTOVAL(expression): a text that does not compile or run gives the
// blank value and one log line.
int eval_to_val(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  text.trim();
  m4val blank;
  SetM4ValBlank(&blank);
  if (text.length() == 0) {
    Push_val(blank, exec);
    return 1;
  }
  const std::string source(text.data(), size_t(text.length()));
  char error[256] = {0};
  if (eval(source.c_str(), STYP_VAL, exec, error) && exec->top->type == STYP_VAL) return 1;
  const std::string line = "eval of \"" + source + "\" failed: " +
                           std::string(error + 1, static_cast<unsigned char>(error[0]));
  LogCText(line.c_str(), kVerbSilent, nullptr);
  Push_val(blank, exec);
  return 1;
}

bool LegalPoolName(const hstring& name) { return name.length() > 0 && !(name.length() == 1 && name.data()[0] == '.'); }

int set_trans_val(glExecType* exec, unsigned char*) {
  m4val value;
  Pop_val(&value, exec);
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  if (!LegalPoolName(name) || !exec->varPool) return 1;
  if (!FindVpVar(exec->varPool, name)) AddVpVar(exec->varPool, name, STYP_VAL, hstring());
  Push_val(value, exec);
  Put_transvar(STYP_VAL, name, exec);
  return 1;
}

int get_trans_val(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  TransVar* var = LegalPoolName(name) ? FindVpVar(exec->varPool, name) : nullptr;
  if (!var) {
    m4val blank;
    SetM4ValBlank(&blank);
    Push_val(blank, exec);
    return 1;
  }
  DoPushVpVar(var, 0, STYP_VAL, hstring(), exec);
  if (!exec->runError && exec->top->type != STYP_VAL) Cvt_val(exec);
  return exec->runError ? 0 : 1;
}

// ---- Sleeping ----

// Sleeps in steps of at most 100 ms: a quit request ends the wait.
void SleepMilliseconds(int64_t ms) {
  while (ms > 0 && OSQuitSignalReceived() == 0) {
    const int64_t step = ms < 100 ? ms : 100;
    M4USleep(int(step * 1000), true);
    ms -= step;
  }
}

// SLEEP(seconds): on the main thread the idle tasks, the server polls and
// the messages handed to the main thread go on every 10 ms while it waits.
int sleep_seconds(glExecType* exec, unsigned char*) {
  const int64_t seconds = Pop_long(exec);
  if (exec->runError) return 0;
  if (seconds <= 0) return 1;
  if (!IsMainThread()) {
    SleepMilliseconds(seconds * 1000);
    return 1;
  }
  const uint64_t end = MillisecondsSinceStart() + uint64_t(seconds) * 1000;
  while (MillisecondsSinceStart() < end && OSQuitSignalReceived() == 0) {
    TreatIdleTaskQueue();
    OnEventPPCpolling2(false);
    // Without the queued hand-over received messages come through the run
    // loop: one pass of it waits the 10 ms.
    if (UsingQueuedMessages()) M4USleep(10000, false);
    else OSRunLoopRunOnce(kOSModeModal, OSNowMs() + 10);
  }
  return 1;
}

int milli_sleep(glExecType* exec, unsigned char*) {
  const int64_t ms = Pop_long(exec);
  if (exec->runError) return 0;
  SleepMilliseconds(ms);
  return 1;
}

// ---- Files and folders ----

int move_file(glExecType* exec, unsigned char*) {
  const std::string to = PopTextWhole(exec);
  const std::string from = PopTextWhole(exec);
  const std::string name = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_int(short(M4MoveFile(name, from, to)), exec);
  return 1;
}

int rename_file(glExecType* exec, unsigned char*) {
  std::string to, from;
  const bool toOk = PopPath(exec, "RENAMEFILE", &to);
  const bool fromOk = PopPath(exec, "RENAMEFILE", &from);
  if (exec->runError) return 0;
  Push_int(toOk && fromOk ? short(M4RenameFile(PathAsPstr(from).data(), PathAsPstr(to).data())) : short(-1), exec);
  return 1;
}

// FILESIZE(path): 0 for a file that cannot be opened; sizes past the
// 32-bit range saturate.
int file_size(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "FILESIZE", &path);
  if (exec->runError) return 0;
  hstring name;
  name.copy_data(path.data(), int(path.size()));
  int64_t size = ok ? F4Size64(name) : 0;
  if (size < 0) size = 0;
  if (size > INT32_MAX) size = INT32_MAX;
  Push_long(int(size), exec);
  return 1;
}

int file_name_from_folder(glExecType* exec, unsigned char*) {
  PopTextWhole(exec);
  std::string folder;
  const bool ok = PopPath(exec, "FILENAMEFROMFOLDER", &folder);
  if (exec->runError) return 0;
  unsigned char name[256] = {0};
  if (ok) FileNameFromFolder(PathAsPstr(folder).data(), nullptr, name);
  Push_strp(reinterpret_cast<const char*>(name), exec);
  return 1;
}

// There is no desktop folder on this platform.
int cur_desktop_folder(glExecType* exec, unsigned char*) {
  LogCText("Missing Stub: GetCurDesktopFolder", kVerbSilent, nullptr);
  Push_cstr("", exec);
  return 1;
}

int home_dir(glExecType* exec, unsigned char*) {
  char folder[4096] = {0};
  GetHomeDir(folder);
  Push_cstr(folder, exec);
  return 1;
}

// ---- The language state's separators ----

template <bool Decimal>
int separator(glExecType* exec, unsigned char*) {
  const m4LangState* state = ExecLangState(exec);
  if (!state) {
    Push_cstr(Decimal ? "." : ",", exec);
    return 1;
  }
  Push_strp(reinterpret_cast<const char*>(Decimal ? state->decimalPt : state->thousSep), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 17, add_to_time<0>},
    {0x84, 23, string_to_time},
    {0x84, 27, move_file},
    {0x84, 28, rename_file},
    {0x84, 34, cur_tick},
    {0x84, 40, text_to_number<int, M4Long, Push_long>},
    {0x84, 63, add_to_time<1>},
    {0x84, 64, add_to_time<2>},
    {0x84, 80, randomize},
    {0x84, 81, random},
    {0x84, 92, sleep_seconds},
    {0x84, 122, eval_to_val},
    {0x84, 123, set_trans_val},
    {0x84, 124, get_trans_val},
    {0x84, 141, milli_sleep},
    {0x84, 144, bytes_in_string},
    {0x84, 146, cur_desktop_folder},
    {0x84, 147, home_dir},
    {0x84, 158, file_size},
    {0x84, 196, file_name_from_folder},
    {0x84, 223, separator<true>},
    {0x84, 224, separator<false>},
};

}  // namespace

BuiltinCases Text84Cases() { return {kCases, int(std::size(kCases))}; }
