#include "records/m4remote.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "defs/d8dict.h"
#include "files/f4log.h"
#include "records/m4hooks.h"
#include "sync/y4syncglue.h"
#include "wire/c4memreader.h"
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
         NameIs(reg, "WindowStateVc");
}

bool IsRemoteRegister(const FileDesc2* reg) {
  if (!reg) return false;
  const int current = GetThreadCompno();
  int deciding = ActualFileCompany(reg, current);
  if (IsLiveSyncDefinitionRegister(reg) && CompanyProgMode(1, 0) == 4) deciding = 1;
  return CompanyProgMode(deciding, 0) == 3 && !IsClientLocalRegister(reg);
}

namespace {

std::atomic<int64_t> g_failedRequests{0};
// Set by the first failure after a request that went through: the
// failures after it are not logged again until the server answers.
std::atomic<bool> g_failureLogged{false};

std::string StatusReason(int16_t status) {
  if (status == kStatusNoServer) return "no connection to the server";
  return "no answer from the server (status " + std::to_string(status) + ")";
}

}  // namespace

int64_t FailedClientRequests() { return g_failedRequests.load(); }

bool ClientRequest(int16_t type, const FileDesc2* reg, const std::function<void(m4area*)>& body,
                   const std::function<void(mem_reader&)>& reply) {
  m4area* area = NewM4Area();
  ROSendCStr(area, reg ? reg->cname : "");
  if (body) body(area);
  bool ok = false;
  std::string reason;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    const int16_t status = SendM4MessageStatus(type, area, &answer);
    const bool sent = status == kStatusOK;
    if (sent) {
      if (answer) reader.set(answer, m4blocksize(answer), 0);
    } else {
      if (answer) m4free(answer);
      answer = nullptr;
      reader.failed = 1;
      reason = StatusReason(status);
    }
    if (sent && reply) reply(reader);
    // A record reply needs every field: one cut short is refused too.
    const bool whole = !reader.past_end;
    ok = EndMessage(reader) && sent && whole;
    if (sent && !ok) reason = "the server's reply could not be read";
    if (answer) m4free(answer);
  }
  FreeM4Area(area);
  if (ok) {
    g_failureLogged = false;
  } else {
    // Not the "not found" of a read: a script tells it by its check error.
    g_failedRequests++;
    ThreadLastCheckError() = kCheckErrorNoServer;
    if (!g_failureLogged.exchange(true)) {
      const std::string text = std::string(ClientMessageName(type)) + " (" + std::to_string(type) +
                               ") for register " + (reg ? reg->cname : "") + " failed: " + reason +
                               "; requests to the server fail until it answers again";
      LogCText(text.c_str(), kVerbSilent, nullptr);
    }
  }
  return ok;
}

bool ReplyRecordIsBlank(const mem_reader& reader) {
  mem_reader peek = reader;
  const int32_t n = peek.get_long();
  // No record, or a record of which no field differs from its default (a
  // packed count of 0): the server had none to offer.
  return n == 0 || n == -1 || (n >= 4 && peek.get_long() == 0);
}
