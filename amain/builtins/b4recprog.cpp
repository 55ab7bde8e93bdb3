// The program's run state as scripts read it: values the login, the
// server link and the window layer keep (last key, global user, last
// terminated session, current app, window flags), the server's disk
// figures, the mail-gateway mode, the live-sync mail switch, the fallback
// language, and quitting or restarting the program (families 0x84 to
// 0x88).
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "client/m4fallbacklang.h"
#include "records/m4recordsenv.h"
#include "records/m4dblog.h"
#include "server/s4slots.h"
#include "startup/m4progvalues.h"
#include "sync/y4autosync.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

int last_char(glExecType* exec, unsigned char*) {
  Push_int(LastChar(), exec);
  return 1;
}

int global_users_main_company(glExecType* exec, unsigned char*) {
  Push_long(GlobalUsersMainCompany(), exec);
  return 1;
}

int last_session_terminated(glExecType* exec, unsigned char*) {
  Push_int(LastSessionTerminated(), exec);
  return 1;
}

// GATEWAYMODE: the mail-gateway module is the one chosen.
int gateway_mode(glExecType* exec, unsigned char*) {
  const hstring& module = grecordsp->currentModule;
  const std::string name = module.data() ? std::string(module.data(), size_t(module.length())) : std::string();
  Push_bool(name == "modEG", exec);
  return 1;
}

// ServerDiskSpace and ServerDBSize: the figures last measured, in
// kilobytes (here, or asked of the server for a client company).
int server_disk_space(glExecType* exec, unsigned char*) {
  Push_long(FreeDiskSpace(), exec);
  return 1;
}

int server_db_size(glExecType* exec, unsigned char*) {
  Push_long(DatabaseSizeKB(), exec);
  return 1;
}

// QUITAPPLICATION (minutes, restart): restarts the program, quits it at
// once (minutes 0 or less), or arms the delayed quit that the idle tick
// carries out.
int quit_application(glExecType* exec, unsigned char*) {
  const bool restart = Pop_bool(exec) != 0;
  const int minutes = Pop_int(exec);
  if (exec->runError) return 0;
  if (restart) {
    RestartApplication();
  } else {
    QuitApplication(minutes);
  }
  return 1;
}

int current_app(glExecType* exec, unsigned char*) {
  const m4_uuid_t app = CurrentApp();
  Push_uuid(&app, exec);
  return 1;
}

int client_last_logged_in_user(glExecType* exec, unsigned char*) {
  PushText(ClientLastLoggedInUser(), exec);
  return 1;
}

int live_sync_mail(glExecType* exec, unsigned char*) {
  Push_bool(GetLiveSyncSwitches().liveSyncMailOn, exec);
  return 1;
}

int global_user(glExecType* exec, unsigned char*) {
  PushText(GlobalUserName(), exec);
  return 1;
}

// ISFALLBACKLANGUAGE (code): the code is the fallback language's.
int is_fallback_language(glExecType* exec, unsigned char*) {
  const std::string code = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(code == GetFallbackLanguage(), exec);
  return 1;
}

template <kWindowFlag kFlag>
int window_flag(glExecType* exec, unsigned char*) {
  Push_bool(WindowFlag(kFlag), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 60, last_char},
    {0x84, 105, global_users_main_company},
    {0x84, 249, last_session_terminated},
    {0x84, 145, gateway_mode},
    {0x84, 197, server_disk_space},
    {0x84, 198, server_db_size},
    {0x84, 143, quit_application},
    {0x85, 23, current_app},
    {0x86, 74, client_last_logged_in_user},
    {0x86, 130, live_sync_mail},
    {0x86, 159, global_user},
    {0x86, 189, window_flag<kTimedPasteSpecial>},
    {0x86, 225, window_flag<kOffLineClient>},
    {0x88, 124, window_flag<kInPushButtonCode>},
    {0x88, 188, window_flag<kDidRestoreWindows>},
    {0x85, 216, is_fallback_language},
};

}  // namespace

BuiltinCases RecordProgCases() { return {kCases, int(std::size(kCases))}; }
