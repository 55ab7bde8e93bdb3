// The dispatcher's own cases: the values without a handler of their own
// (the unknown-request path: traced, status 0, an empty body), the values
// it takes and does nothing with (80, 134, 135), the server's status (59),
// the transaction-block requests (2027 reset, 2028 log), the record-check
// register (168), the record-list action (12) and the balance posting
// (2032).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4time.h"

struct FileDesc2;
struct m4area;
struct mem_reader;

// Where the record-check register (168), the record-list action (12) and
// the balance posting (2032) are carried out: registered by the layers
// that own them at start-up (InitLinksSeams, InitAccountingSeams); while
// unset the request is taken and nothing is done (2032 then answers with
// an empty body, which a client takes as a server without it).
struct DispatcherOwnHandlers {
  void (*setRecordCheckVc)(const std::string& name) = nullptr;
  int (*recListAction)(int16_t action, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text) = nullptr;
  int16_t (*addBalance)(mem_reader& in, m4area* out) = nullptr;
};
extern DispatcherOwnHandlers gDispatcherOwnHandlers;

bool IsDispatcherOwnRequest(int16_t type);
int16_t DoDispatcherOwnRequest(int16_t type, mem_reader& in, m4area* out);

// Whether the dispatcher knows the value at all (1..184 and 2001..2032
// with an entry); the others take the unknown-request path.
bool DispatcherHasEntry(int16_t type);

// A record-id list: a 32-bit byte length L, then L / 4 ids of 32 bits. L
// must be a multiple of 4 and the ids within the body; false (nothing
// kept, the reader marked failed) otherwise.
bool ReadRecordIdList(mem_reader& in, std::vector<int32_t>* ids);

// The request-time log ("actimes.log") and the tuning log ("tuning.log")
// lines of one dispatcher call of elapsedMs milliseconds; written only
// when their log switch is on.
void LogDispatcherTime(int16_t type, int64_t elapsedMs);

// The process's job timer around one long job of a request (a report,
// import, server import, export or maintenance run): started when made,
// "Duration S.hh seconds" logged (after the export counts) when it ends.
// A report request uses it only while reports do not run in parallel.
class JobTimerScope {
 public:
  JobTimerScope() { (void)StartJobTimer(); }
  ~JobTimerScope() { EndJobTimer(); }
  JobTimerScope(const JobTimerScope&) = delete;
  JobTimerScope& operator=(const JobTimerScope&) = delete;
};
