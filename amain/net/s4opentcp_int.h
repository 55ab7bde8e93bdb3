// Internals shared by the line command protocol's files: the state of
// one evaluation and the commands.
#pragma once

#include <cstdint>
#include <string>

#include "impex/i4ilreader.h"
#include "net/s4opentcp.h"
#include "output/r4tabtext.h"

class UserErrorCollection;

// The machine name of a line-command session slot (frozen: shown in the
// session list).
constexpr const char kOpenTcpMachine[] = "OPENTCPIP";

// Command codes (frozen).
enum OtcpCommand : int {
  kOtcpNone = 0,
  kOtcpStore = 1,
  kOtcpRemove = 2,
  kOtcpOpenCursor = 3,
  kOtcpNextCursor = 4,
  kOtcpCloseCursor = 5,
  kOtcpLogin = 6,
  kOtcpLockServer = 7,
  kOtcpReleaseServer = 8,
  kOtcpLogout = 9,
  kOtcpMaxCursor = 10,
  kOtcpSetCursor = 11,
  kOtcpExecuteCommand = 12,
  kOtcpDoReport = 13,
  kOtcpDoBackup = 14,
  kOtcpReadBlock = 15,
};

struct OtcpEval {
  socket_ref socket = -1;
  m4_slot_id slot = -1;        // the connection's session; -1 none
  OtcpCommand command = kOtcpNone;
  M4ImportText in;             // the request, past its first two lines
  std::string reference;
  int32_t status = 0;
  std::string detail;
  TabTextOut out;
  UserErrorCollection* errors = nullptr;
};

// Status block of the current status (lines 1 to 3).
void OtcpWriteStatusBlock(OtcpEval& e);
// The user-interface string of the status number.
std::string OtcpStatusText(int32_t status);
// An error the record checks raised becomes the status and its detail
// (when the status is still 0).
void OtcpTakeCollectedError(OtcpEval& e);
// Binds a freshly logged-in session slot to the connection.
void OtcpBindSession(socket_ref socket, m4_slot_id slot);
OpenTcpLock& OtcpLock();
// Runs the command of e.command (nothing for kOtcpNone).
void OtcpRunCommand(OtcpEval& e);
