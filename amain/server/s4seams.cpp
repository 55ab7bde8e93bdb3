#include "server/s4seams.h"
#include "server/s4serverhooks.h"

#include "engine/d4loginjournal.h"
#include "net/s4nethooks.h"
#include "records/m4progtype.h"
#include "server/s4reception.h"
#include "server/s4treatin.h"
#include "users/m4session.h"

namespace {

// Servers and bookkeeping editions keep the login journal.
bool KeepsLoginJournal() { return ServesClients() || IsQuilo(); }

}  // namespace

ServerHooks gServerHooks;

void InitServerSeams() {
  LoginJournalHooks journal;
  journal.kept = KeepsLoginJournal;
  journal.userSign = SetUserSign;
  SetLoginJournalHooks(journal);
  InstallServerReception();
}
