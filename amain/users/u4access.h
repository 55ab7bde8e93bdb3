// Access rights: a user's access record built from the access groups of
// "AccessVc" named in the user's "AccessGroup" (groups name parent groups
// in their own "AccessGroup"), and the questions asked of it.
#pragma once

#include <memory>
#include <string>

#include "users/m4session.h"

class record;
struct FileDesc2;

// Builds from the list of group codes (separated by ",", "." or ";", each
// cut to 20 characters) into access: with first, the first existing group
// replaces access whole; every later group's rows (then its parents',
// depth first) replace rows of the same type and name or are appended.
// True when a code named an existing group.
bool BuildAccessFromGroups(SlotAccessRec& access, const std::string& groups, int16_t startLevel, bool first);
// Writes one row at the row number (the rows grow to it).
void AddOneLineToAccess(SlotAccessRec& access, int16_t rowNo, int16_t type, const std::string& name, int16_t level);
// The reports of the window class's Operations menu as rows of level 8 at
// the counter; none while no window description is available.
void AddReportsFromWindowToSingleFunc(const std::string& windowClass, SlotAccessRec& access, int16_t* counter);
// The program-wide master-window class: the last non-empty "MasterWindow"
// of a group met by a build, or the script's SetMasterWindow.
void SetMasterWindowClass(const std::string& windowClass);
std::string MasterWindowClass();
// The current slot's limited-access value (0 without a slot).
uint8_t UserHasLimitedAccess();
// Builds the access of a user record: a one-function user ("OneFunction"
// naming a record of "OneFunctionVc") gets the module "modOneFuncMod",
// the definition's rows (its orders, invoices, quotes or calendar with
// their supporting registers), default level 5 and closed modules;
// others get the groups in list order, each
// followed by its parents depth first, later rows replacing earlier rows
// of the same type and name. A group met a second time in one build (a
// cycle, or listed twice) is skipped. The default level comes from the
// first group found; levelOut is 5 when the user's "StartLevel" is 1,
// else 1. A user without any existing group gets no rows and that start
// level as its default.
std::shared_ptr<SlotAccessRec> DoGetAccessForUser(const record& user, int16_t* levelOut);
// The access of the mail gateway's own login ("*GATE*"): the gateway's
// module, and the mail registers and settings blocks the gateway reads and
// writes when it sends and fetches; everything else is closed (level 5).
std::shared_ptr<SlotAccessRec> GatewaySessionAccess();
// The level of a name of a type: the last row naming it, else a row of
// the type with an empty name, else the default (modules: 5 when modules
// are closed). A null record answers full (1).
int16_t ARFuncAccess(const SlotAccessRec* access, int16_t type, const std::string& name, int16_t defaultLevel);
// Whether the account lies in the access's blocked-account ranges
// ("BlockAccs": items "a:b" and single accounts); false without an access
// record or ranges.
bool AccBlockedTest(const SlotAccessRec* access, const std::string& account);
// The level of a register (kind 2) in an access record (none: full, 1).
// The access register "AccessVc" and the users' register "UserVc" hold
// who may do what: to a user of groups each is open only when a row of his
// groups names it at level 1 (a row of every register does not open them,
// and any other level closes them: 5), so that no group opens them by
// leaving them out.
int16_t RegisterLevelOf(const SlotAccessRec* access, const char* registerName);
// The level of a register for the thread's slot (kind 2).
int16_t CurrentSlotRegisterAccess(const char* registerName);
// The level of a module (by its code) for the thread's slot (kind 1); full
// (1) without an access record.
int16_t CurrentSlotModuleAccess(const char* moduleCode);
// Whether the slot's user may run an action (kind 9); unlisted actions
// are allowed only when allowUnlisted.
bool SlotUserCanAction(m4_slot_id slot, const char* action, bool allowUnlisted);
// Whether a logged-in session may run an action: a session without an
// access record has full access (a database without users, the local
// console); else its groups must list the action.
bool LoggedInSlotCanAction(m4_slot_id slot, const char* action);
// Whether the calling thread's user may run the report named by second
// (first when second is empty): the slot's access record (none: yes);
// without a slot, the current user's groups (no current user: yes).
bool UserCan_Report(const std::string& first, const std::string& second);
// Whether the calling thread's user may run the action: the slot's
// access (unlisted actions only when allowUnlisted); without a slot, the
// current user's groups (no current user: no; no groups: yes).
bool UserCan_Action(const std::string& action, bool allowUnlisted);
// The limited-access filter: whether the calling thread's user may see
// the record (image in host order) of the register. Visible without a
// slot or without limited access; with it (1 own records) when the
// register's user field holds the user's code, and (2 own sales group)
// also when its group field holds the user's sales group. A register
// without a user field shows every record to a user with a code; texts
// are compared byte for byte.
bool UserCanViewRecord(FileDesc2* reg, void* image);
