#include "records/m4remote.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8dict.h"
#include "files/f4log.h"
#include "records/m4hooks.h"
#include "records/m4shared.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

bool NameIs(const FileDesc2* reg, const char* name) { return std::strcmp(reg->cname, name) == 0; }

bool IsLiveSyncDefinitionRegister(const FileDesc2* reg) {
  return NameIs(reg, "RegisterDefinitionVc") || NameIs(reg, "WindowDefinitionVc") || NameIs(reg, "Attach2Vc");
}

}  // namespace

bool IsClientLocalRegister(const FileDesc2* reg) {
  return NameIs(reg, "M4JobVc") || NameIs(reg, "UniversityURLCacheVc") || NameIs(reg, "WRVc") ||
         NameIs(reg, "WindowStateVc") || NameIs(reg, "LocalMailVc") || NameIs(reg, "LocalMailReadVc");
}

bool IsRemoteRegister(const FileDesc2* reg) {
  if (!reg) return false;
  // Every read and write asks: the register's own company's mode first,
  // which on a server or a single-user program answers at once; the names
  // are compared only where the modes make them matter. A live-sync
  // definition register is decided by company 1, and company 1 in mode 4
  // is no client: such a register is then never remote.
  if (CompanyProgMode(ActualFileCompany(reg, GetThreadCompno()), 0) != 3) return false;
  if (CompanyProgMode(1, 0) == 4 && IsLiveSyncDefinitionRegister(reg)) return false;
  return !IsClientLocalRegister(reg);
}

namespace {

std::atomic<int64_t> g_lostRequests{0};
// Set by the first request that could not reach the server after one that
// did: the ones after it are not logged again until the server answers.
std::atomic<bool> g_lossLogged{false};

// Whether a status says the request never reached the server (as opposed
// to the server's own refusal).
bool Unreachable(int16_t status) { return status == kStatusNoServer || status == msgConnectionLost; }
// Whether the server had no answer to give: out of reach, or the
// connection lost after a change was sent (it may have been done).
bool NoAnswer(int16_t status) { return Unreachable(status) || status == kStatusOutcomeUnknown; }

thread_local std::string t_failure;
thread_local bool t_failureUnreachable = false;
thread_local bool t_failureMayBeDone = false;

}  // namespace

int64_t ClientRequestsLost() { return g_lostRequests.load(); }

bool ClientRequest(int16_t type, const FileDesc2* reg, const std::function<void(m4area*)>& body,
                   const std::function<void(mem_reader&)>& reply) {
  m4area* area = NewM4Area();
  ROSendCStr(area, reg ? reg->cname : "");
  if (body) body(area);
  bool ok = false;
  int16_t status = kStatusOK;
  // A read that failed is asked once more; a change is sent once: one
  // that reached the server and whose answer was lost would be done twice.
  const int attempts = ReadOnlyAC(type) ? 2 : 1;
  for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    SetLastReplyError(-1, nullptr, 0);
    status = SendM4MessageStatus(type, area, &answer);
    const bool sent = status == kStatusOK;
    if (sent) {
      if (answer) reader.set(answer, m4blocksize(answer), 0);
      // The message the server raised (a refused check names its field
      // and why) is shown here, as a save on this computer shows it.
      if (LastReplyErrorNumber() != -1) {
        mem_reader whole;
        if (answer) whole.set(answer, m4blocksize(answer), 0);
        TreatTheErr(&whole, type, LastReplyErrorNumber(), LastReplyErrorText().c_str(), 1);
      }
    } else {
      char text[120];
      std::snprintf(text, sizeof text, "SendM4Message %s (%d) failed, status %d", ClientMessageName(type), type,
                    status);
      // A server out of reach is logged once below.
      if (!NoAnswer(status)) LogCText(text, kVerbSilent, nullptr);
      if (answer) m4free(answer);
      answer = nullptr;
      if (!NoAnswer(status)) {
        // The server's refusal is a whole status answer: the stream is in
        // step and the connection stays for the next request.
        reader.failed = 1;
        reader.no_reply = 1;
      } else if (!g_lossLogged.load() && attempt == 0) {
        // The first request that finds the server out of reach drops the
        // connection (its stream cannot be trusted); those that follow
        // until one is answered, and a read's second try, find none to
        // drop and end without saying so again.
        reader.failed = 1;
        reader.lost = 1;
      }
    }
    if (sent && reply) reply(reader);
    // A record reply needs every field: one cut short is refused too.
    const bool whole = !reader.past_end;
    ok = EndMessage(reader) && sent && whole;
    if (answer) m4free(answer);
    // A refusal is the server's answer, not a broken reply: asking again
    // would only be refused again.
    if (!sent && !NoAnswer(status)) break;
  }
  FreeM4Area(area);
  const std::string what = std::string(ClientMessageName(type)) + " (" + std::to_string(type) +
                           ") for register " + (reg ? reg->cname : "");
  NoteClientRequestOutcome(ok, status);
  if (ok) {
    g_lossLogged = false;
  } else if (NoAnswer(status)) {
    // Not the "not found" of a read: a script tells it by its check error.
    g_lostRequests++;
    ThreadLastCheckError() = kCheckErrorNoServer;
    if (status == kStatusOutcomeUnknown) {
      LogCText((what + " got no answer: " + LastClientRequestFailure()).c_str(), kVerbSilent, nullptr);
    }
    if (!g_lossLogged.exchange(true)) {
      const std::string text = what + " failed: " +
                               (status == kStatusNoServer ? "no connection to the server"
                                                          : "the connection to the server was lost") +
                               "; requests to the server fail until it answers again";
      LogCText(text.c_str(), kVerbSilent, nullptr);
    }
  } else {
    const std::string text = what + " failed: no usable reply";
    LogCText(text.c_str(), kVerbSilent, nullptr);
  }
  return ok;
}

void NoteClientRequestOutcome(bool ok, int16_t status) {
  t_failureUnreachable = !ok && Unreachable(status);
  t_failureMayBeDone = !ok && status == kStatusOutcomeUnknown;
  if (ok) {
    t_failure.clear();
  } else if (status == kStatusOutcomeUnknown) {
    // Not out of reach: sending the change again could do it twice.
    t_failure = "the connection to the server was lost before it answered, and the change may have been stored "
                "there: look at the stored record before trying again";
  } else if (t_failureUnreachable) {
    t_failure = status == kStatusNoServer ? "there is no connection to the server"
                                          : "the connection to the server was lost";
  } else if (status != kStatusOK) {
    const char* name = status >= 0 && status <= 20 ? MsgStatusText(status) : "unknown";
    t_failure = "the server refused the request (status " + std::to_string(status) + ", " + name + ")";
  } else {
    t_failure = "the server's reply could not be read";
  }
}

std::string LastClientRequestFailure(bool* unreachable, bool* mayBeDone) {
  if (unreachable) *unreachable = t_failureUnreachable;
  if (mayBeDone) *mayBeDone = t_failureMayBeDone;
  return t_failure;
}

void ClearClientRequestFailure() {
  t_failure.clear();
  t_failureUnreachable = false;
  t_failureMayBeDone = false;
}

bool ReplyRecordIsBlank(const mem_reader& reader) {
  mem_reader peek = reader;
  const int32_t n = peek.get_long();
  // No record, or a record of which no field differs from its default (a
  // packed count of 0): the server had none to offer.
  return n == 0 || n == -1 || (n >= 4 && peek.get_long() == 0);
}
