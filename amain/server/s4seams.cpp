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
  // The start-up seams filled the script threads' sends to a slot before
  // this: the server's own keep the answers of a session's changes.
  InstallLaterAnswers();
}
