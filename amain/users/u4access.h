// Access rights: a user's access record built from the access groups of
// "AccessVc" named in the user's "AccessGroup" (groups name parent groups
// in their own "AccessGroup"), and the questions asked of it.
#pragma once

#include <memory>
#include <string>

#include "users/m4session.h"

class record;
struct FileDesc2;

// Builds the access of a user record: the groups in list order, each
// followed by its parents depth first, later rows replacing earlier rows
// of the same type and name. A group met a second time in one build (a
// cycle, or listed twice) is skipped. The default level comes from the
// first group found; levelOut is 5 when the user's "StartLevel" is 1,
// else 1. A user without any existing group gets no rows and default 1.
std::shared_ptr<SlotAccessRec> DoGetAccessForUser(const record& user, int16_t* levelOut);
// The level of a name of a type: the last row naming it, else a row of
// the type with an empty name, else the default (modules: 5 when modules
// are closed). A null record answers full (1).
int16_t ARFuncAccess(const SlotAccessRec* access, int16_t type, const std::string& name, int16_t defaultLevel);
// Whether the account lies in the access's blocked-account ranges
// ("BlockAccs": items "a:b" and single accounts); false without an access
// record or ranges.
bool AccBlockedTest(const SlotAccessRec* access, const std::string& account);
// The level of a register for the thread's slot (kind 2).
int16_t CurrentSlotRegisterAccess(const char* registerName);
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
