// The users list (one row per logged-in user and machine), the ending of
// a session with every slot of its connection (unregistering), the
// log-off of every client, and the small facts about connected clients
// that reports and log lines show.
//
// Everything here walks the session-slot table (users/m4session.h) and
// runs on the server's main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

using socket_ref = int32_t;

// One row of the users list.
struct UsersListRow {
  std::string machineIP;  // the session's machine address (never empty)
  bool noMailbox = true;  // the user has no mailbox code
  int16_t clientOS = 0;   // the client's operating-system number
  std::string userCode;
  socket_ref socket = -1;
};

// Whether one machine may hold several sessions of a company: off, a
// reconnecting machine's older sessions are unregistered and the list has
// one row per machine.
void SetSeveralSessionsPerMachine(bool allowed);
bool SeveralSessionsPerMachine();
// Reads the switch's field of "ProgramStatusBlock" (kSeveralSessionsField
// of records/m4blocks.h) at server start; the records layer applies it
// whenever the block changes.
void ReadSeveralSessionsPerMachine();

// Adds the row unless the list holds it already (or, with one session per
// machine, holds a row of that machine); an empty machine address is not
// listed.
void AddToUsersList(std::vector<UsersListRow>& list, const UsersListRow& row);
// The logged-in sessions, less the gateway's and the master sessions and
// the session on ownSocket. With a machine address and a logged-in
// newcomer slot: the older sessions of the newcomer's user on the same
// machine (address and machine code) in the company whose connection no
// longer works (a program that restarted) are unregistered first (and not
// listed) unless several sessions per machine are allowed; a session with
// a working connection is another program's and stays. Nothing ends
// without a logged-in newcomer.
std::vector<UsersListRow> BuildUsersListAndUnregisterMip(const std::string& machineIP, int company,
                                                         socket_ref ownSocket, m4_slot_id newcomer = -1);
// After a login of the slot: the sessions it replaces end (above).
void EndReplacedSessions(m4_slot_id slot);

// Ends the session: its locks are freed and its slot logged out; with
// wholeSocket every slot bound to the same connection as well. The
// connection stays open (its session number becomes -1) until its peer or
// its time-out ends it. Nothing for an unknown or free slot or a
// listening socket. False when nothing was ended.
bool Unregister(int32_t session, bool wholeSocket, socket_ref keepSocket);
// Logs out every slot bound to the connection (which stays open, its
// session number -1); nothing for a listening socket.
void UnregisterSocket(socket_ref socket);
// Logs off every logged-in client session, except those this program
// holds at a server of its own (a client company's session); the number
// logged off.
int LogoutAllClients();

// "@" and the machine address for a logged-in slot with one, else empty.
std::string GetClientAdress(m4_slot_id slot);
// The slot's last-use time of day as text ("hh:mm:ss"); empty for a
// missing slot.
std::string GetClientLastSeen(m4_slot_id slot);
// The "CompanyType" of the company's "CYBlock"; 0 when not set.
int16_t GetCompanyType(int16_t company);
// A new slot with an empty user code for a line-command login; -1 when
// the table is full.
m4_slot_id FreeOTCPSlot();
// The display identity of a slot: "JD+ @10.0.0.5(12)4242816" (user code,
// "+ " for the calling thread's own slot or two spaces, the address, the
// session and the slot), "Web Client" for a web session, "(during login)"
// for a login in progress, with "*" when the session holds locks; empty
// for other slots. mailbox (may be null) gets the mailbox name.
std::string GetClientID(m4_slot_id slot, std::string* mailbox);
// The same for the status reports, without the user code, the own-slot
// mark and the session and slot numbers: the address of a normal slot,
// "Web Client", "(during login)", each with "*" when the session holds
// locks.
std::string GetClientID2(m4_slot_id slot, std::string* mailbox);
// Whether some slot is logged in; its user code to user (may be null).
bool IsClientLoggedin(std::string* user_out);
// The number of logged-in slots.
int NrOffCurrentUsers();
// The calling thread's slot's customer code (at most 20 bytes); empty
// without a slot or a login.
std::string SetUserCust();
// Whole minutes since this program started (its up-time as a server).
int32_t MinutesOnline();
