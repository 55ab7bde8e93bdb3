// The built-ins of the client connection: whether a server answers, a
// server's company list, company locks, the session's machine and
// addresses, the update state.

#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "builtins/b4bodies.h"
#include "builtins/b4rec_int.h"
#include "client/m4autoupdate.h"
#include "client/m4client.h"
#include "files/f4log.h"
#include "client/m4companylist.h"
#include "client/m4install.h"
#include "client/m4machine.h"
#include "client/m4responding.h"
#include "client/m4switch.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "records/m4image.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

std::string Text(const hstring& text) {
  return std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0));
}

// IsTarnoServerResponding (host, port): the test's result, the key of the
// empty key text.
int is_tarno_server_responding(glExecType* exec, unsigned char*) {
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (!Ok(exec)) return 0;
  Push_long(IsTarnoServerResponding(Text(host), port, std::string()), exec);
  return 1;
}

// IsTarnoServerResponding2 (host, port, key text).
int is_tarno_server_responding2(glExecType* exec, unsigned char*) {
  hstring key;
  Pop_m4str(key, exec);
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (!Ok(exec)) return 0;
  Push_long(IsTarnoServerResponding(Text(host), port, Text(key)), exec);
  return 1;
}

// GETSERVERCOMPANIESLIST (host, port, block variable): the server's
// company list into the variable's rows when the variable holds
// "CompaniesBlock" (protocol 8532; a refused version offers the forced
// update); false, with no request, for any other block.
int get_server_companies_list(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (!Ok(exec)) return 0;
  bool ok = false;
  handle_dummy_struct** slot = rec.block && !rec.reg ? rec.RowSlot() : nullptr;
  if (slot && std::strcmp(rec.block->cname, "CompaniesBlock") == 0) {
    handle_dummy_struct* rows = nullptr;
    ok = GetServerCompaniesList(Text(host), port, rec.block, &rows, -1, true);
    if (ok) {
      CopyHBlock(rec.block, rows, HandleSize(static_cast<M4Handle>(rows)), slot);
      // The variable's second reference follows its rows.
      if (rec.Cell()) rec.Cell()->rec.image = *slot;
    }
    if (rows) m4free(rows);
  }
  Push_bool(ok, exec);
  return 1;
}

// LOCKCOMPANY (company, level); UNLOCKCOMPANY (company).
int lock_company(glExecType* exec, unsigned char*) {
  const int level = Pop_int(exec);
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  LockCompany(company, level);
  return 1;
}
int unlock_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  UnlockCompany(company);
  return 1;
}

template <std::string (*Get)()>
int push_text(glExecType* exec, unsigned char*) {
  Push_cstr(Get().c_str(), exec);
  return 1;
}

// SETCOMPANY (company, with login): makes the company the thread's
// company, opening it on its server when it lives there; false, logged,
// when it does not exist or its server cannot be reached (the company is
// then unchanged). The login is the one a registration runs.
int set_company(glExecType* exec, unsigned char*) {
  const bool withLogin = Pop_bool(exec) != 0;
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  Push_bool(DoSetCompany(int16_t(company), withLogin), exec);
  return 1;
}

int touch_screen_interface(glExecType* exec, unsigned char*) {
  Push_bool(TouchScreenInterface(), exec);
  return 1;
}
int is_doing_auto_update(glExecType* exec, unsigned char*) {
  Push_bool(IsDoingAutoUpdate(), exec);
  return 1;
}

// InstallClientToServer (server, web port, client port, client name, key):
// sets up a client of the server in a folder of its own and starts it.
int install_client_to_server(glExecType* exec, unsigned char*) {
  hstring key, name, server;
  Pop_m4str(key, exec);
  Pop_m4str(name, exec);
  const int clientPort = Pop_long(exec);
  const int webPort = Pop_long(exec);
  Pop_m4str(server, exec);
  if (!Ok(exec)) return 0;
  InstallClient(Text(server), webPort, clientPort, Text(name), Text(key));
  return 1;
}

// LaunchClient (client name): starts an installed client; false when none
// of that name has been started once.
int launch_client(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (!Ok(exec)) return 0;
  Push_bool(LaunchClient(Text(name)), exec);
  return 1;
}

// SETSERVERMODE: turns the program into a server (the setting stored).
int set_server_mode(glExecType*, unsigned char*) {
  Set2ServerMode(true, false);
  return 1;
}

// UpdateToVersionInFolder (folder, move) and UpdateToVersionInFolder2
// (folder, move, back up the database): installs the unpacked build in the
// folder and ends the program; a folder that holds no build installs
// nothing (logged).
void update_to_version(const hstring& folder, bool move, bool backup) {
  std::string path = Text(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  if (path.empty() || !FolderHoldsUpdate(path)) {
    LogCText(("UpdateToVersionInFolder: no update to install in \"" + path + "\"").c_str(), kVerbSilent, nullptr);
    return;
  }
  AutoUpdateToFolder(path, move, backup);
}

int update_to_version_in_folder(glExecType* exec, unsigned char*) {
  const bool move = Pop_bool(exec) != 0;
  hstring folder;
  Pop_m4str(folder, exec);
  if (!Ok(exec)) return 0;
  update_to_version(folder, move, true);
  return 1;
}

int update_to_version_in_folder2(glExecType* exec, unsigned char*) {
  const bool backup = Pop_bool(exec) != 0;
  const bool move = Pop_bool(exec) != 0;
  hstring folder;
  Pop_m4str(folder, exec);
  if (!Ok(exec)) return 0;
  update_to_version(folder, move, backup);
  return 1;
}

// UpdateLocally (old installation, database, setting): brings the old
// installation to this program (the server update; it ends the program).
// Empty texts do nothing.
int update_locally(glExecType* exec, unsigned char*) {
  hstring third, database, old;
  Pop_m4str(third, exec);
  Pop_m4str(database, exec);
  Pop_m4str(old, exec);
  if (!Ok(exec)) return 0;
  if (old.length() <= 0) {
    LogCText("UpdateLocally: no old installation given", kVerbSilent, nullptr);
    return 1;
  }
  UpdateLocally(old, database, third);
  return 1;
}

// RebuildDatabase: rebuilds the database from a text backup when the
// rebuild request file "REBUILD.TXT" exists.
int rebuild_database(glExecType*, unsigned char*) {
  (void)RebuildDatabase();
  return 1;
}

int get_customer_referrer(glExecType* exec, unsigned char*) {
  Push_cstr(CustomerReferrer().c_str(), exec);
  return 1;
}

int get_download_uuid(glExecType* exec, unsigned char*) {
  Push_cstr(DownloadUUID().c_str(), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 235, set_server_mode},
    {0x86, 32, update_to_version_in_folder},
    {0x88, 12, update_to_version_in_folder2},
    {0x86, 239, update_locally},
    {0x86, 103, rebuild_database},
    {0x88, 71, get_customer_referrer},
    {0x88, 180, get_download_uuid},
    {0x83, 128, set_company},
    {0x83, 135, push_text<CurMailboxName>},
    {0x83, 137, push_text<CurIpAddress>},
    {0x83, 221, push_text<CurMachineName>},
    {0x83, 245, get_server_companies_list},
    {0x84, 117, lock_company},
    {0x84, 118, unlock_company},
    {0x84, 134, touch_screen_interface},
    {0x84, 234, push_text<SrvIPAddress>},
    {0x85, 108, push_text<CurTerminalID>},
    {0x85, 197, push_text<CurBranchID>},
    {0x88, 23, is_doing_auto_update},
    {0x86, 152, install_client_to_server},
    {0x86, 153, launch_client},
    {0x86, 193, is_tarno_server_responding},
    {0x88, 0, is_tarno_server_responding2},
};

}  // namespace

BuiltinCases ClientCases() { return {kCases, int(std::size(kCases))}; }
