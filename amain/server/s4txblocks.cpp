#include "server/s4txblocks.h"

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "server/s4reception.h"
#include "wire/c4kinds.h"
#include "wire/c4request.h"

namespace {

TxBlockFlags g_flags;

void Line(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// A request with an empty body that the server does not answer.
void SendToServerWithoutAnswer(int16_t type) {
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  (void)SendM4MessageStatus(type, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
}

void PadTo(std::string& text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
}

}  // namespace

TxBlockFlags& TransactionBlockFlags() { return g_flags; }

void DoResetTransactionBlocks() {
  Line("**** RESET TRANSACTION BLOCKS CALLED ****");
  if (gbasep) gbasep->importRunning = 0;
  SetThreadACLevel(0);
  SetThreadSendLevel(0);
  g_flags = TxBlockFlags{};
  if (gbasep) gbasep->quitState = 0;
}

std::string LogTransactionBlock2(const char* name, int value, bool blocking) {
  std::string row = "==  ";
  row += name;
  PadTo(row, 26);
  row += std::to_string(value);
  PadTo(row, 37);
  if (blocking) row += "yes";
  PadTo(row, 52);
  row += "==";
  Line(row);
  return row;
}

void ResetTransactionBlocks() {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    SendToServerWithoutAnswer(kResetTransactionBlocksRequest);
    return;
  }
  DoResetTransactionBlocks();
}

void LogTransactionBlocks() {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    SendToServerWithoutAnswer(kLogTransactionBlocksRequest);
    return;
  }
  Do_LogTransactionBlocks();
}

void Do_LogTransactionBlocks() {
  Line("====== transaction engine possible blocks begin ======");
  Line("==                                                  ==");
  Line("==  Variable              State     Is Blocking     ==");
  Line("== ------------------------------------------------ ==");
  const int importing = gbasep ? gbasep->importRunning.load() : 0;
  const int quitting = gbasep ? int(gbasep->quitState) : 0;
  const struct {
    const char* name;
    int value;
  } flags[] = {
      {"gImporting", importing},
      {"gSkypeTurbo", g_flags.skypeTurbo},
      {"pop3inaction", g_flags.pop3InAction},
      {"TimedEventStarted", g_flags.timedEventStarted},
      {"gPostScriptWf", g_flags.postScriptWf},
      {"gServerDead", g_flags.serverDead},
      {"gQuitApplication", quitting},
  };
  for (const auto& f : flags) LogTransactionBlock2(f.name, f.value, f.value != 0);
  const int level = GetThreadACLevel();
  LogTransactionBlock2("ACLevel", level, level > 1);
  // Parallel reports are not run here: none waits or runs.
  LogTransactionBlock2("ParaReportExists", 0, false);
  const int send = GetThreadSendLevel();
  LogTransactionBlock2("SendLevel", send, send != 0);
  const int old = OldDVAvail() ? 1 : 0;
  LogTransactionBlock2("OldDVAvail", old, old != 1);
  const int server = ServesClients() ? 1 : 0;
  LogTransactionBlock2("InServerModule", server, server != 1);
  const int serving = ServingClient() ? 1 : 0;
  LogTransactionBlock2("ServingClient", serving, serving == 0);
  Line("==                                                  ==");
  Line("======================================================");
}
