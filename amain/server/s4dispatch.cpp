#include "server/s4dispatch.h"

#include <cstdio>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4segtree.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "server/s4txblocks.h"
#include "users/u4touchlook.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

DispatcherOwnHandlers gDispatcherOwnHandlers;

namespace {

// Values frozen with the protocol.
constexpr int16_t kServerStatus = 59;
constexpr int16_t kSyncPostDone = 80;
constexpr int16_t kRegisterRavensel = 134;
constexpr int16_t kUnregisterRavensel = 135;
constexpr int16_t kResetTxBlocks = 2027;
constexpr int16_t kLogTxBlocks = 2028;
// Values inside the tables without a handler of their own.
constexpr int16_t kNoHandler[] = {45, 46, 48, 49, 51, 55, 70, 73, 74, 77, 78, 79, 86, 122, 123, 2009, 2012};

bool NoHandler(int16_t type) {
  for (int16_t t : kNoHandler)
    if (t == type) return true;
  return false;
}

void Log(const char* text) { LogCText(text, kVerbSilent, nullptr); }

int16_t RecListAction(mem_reader& in) {
  const int16_t kind = in.get_int();
  hstring name;
  in.get_string(name);
  unsigned char text[257] = {0};
  in.get_to_pstring(text, 255);
  text[1 + text[0]] = 0;
  std::vector<int32_t> ids;
  if (!ReadRecordIdList(in, &ids)) {
    Log("mpRecListAction refused: its record-id list does not fit the request");
    return kStatusNotAllowed;
  }
  if (ClassifyRl(kind) < 0) {
    Log("mpRecListAction refused: no such record-list action");
    return kStatusNotAllowed;
  }
  hstring cut;
  name.left(255, cut);
  FileDesc2* reg = NameToVc(gdefsp, cut);
  if (reg && RequestAccessRefused(reg->cname, false)) return kStatusNotAllowed;
  // Record ids are shared by the companies of the file: an id of another
  // company's record is no record of the session's, and the action stops
  // there as at an id that names no record.
  for (size_t i = 0; reg && i < ids.size(); i++)
    if (ids[i] >= 0 && !RecordIdOfThreadCompany(reg, ids[i])) {
      ids.resize(i);
      break;
    }
  if (gDispatcherOwnHandlers.recListAction)
    (void)gDispatcherOwnHandlers.recListAction(kind, reg, ids, reinterpret_cast<const char*>(text + 1));
  return kStatusOK;
}

}  // namespace

bool DispatcherHasEntry(int16_t type) {
  if (NoHandler(type)) return false;
  return (type >= 1 && type <= 184) || (type >= 2001 && type <= 2032);
}

bool IsDispatcherOwnRequest(int16_t type) {
  if (!DispatcherHasEntry(type)) return true;
  switch (type) {
    case kServerStatus: case kSyncPostDone: case kRegisterRavensel: case kUnregisterRavensel:
    case kResetTxBlocks: case kLogTxBlocks: case mpSetRecordCheckVc: case mpRecListAction: case mpAddBalance:
      return true;
  }
  return false;
}

int16_t DoDispatcherOwnRequest(int16_t type, mem_reader& in, m4area* out) {
  if (!DispatcherHasEntry(type)) {
    hstring value;
    value.copyc(std::to_string(type).c_str());
    M4TraceText("Unknown ac DoAC", value);
    return kStatusOK;
  }
  switch (type) {
    case kServerStatus: {
      // The database's next free record id, read without taking it.
      int32_t next = 0;
      GetNextRecid(&next);
      ROSendRecid(out, next);
      return kStatusOK;
    }
    case kResetTxBlocks:
      if (!RequestMayAdminister(GetThreadSlotno())) {
        Log("Reset of the transaction blocks refused: no administration right");
        return kStatusNotAllowed;
      }
      DoResetTransactionBlocks();
      return kStatusOK;
    case kLogTxBlocks:
      if (!RequestMayAdminister(GetThreadSlotno())) {
        Log("Log of the transaction blocks refused: no administration right");
        return kStatusNotAllowed;
      }
      Do_LogTransactionBlocks();
      return kStatusOK;
    case mpSetRecordCheckVc: {
      hstring name;
      in.get_string(name);
      if (in.failed) return kStatusNotAllowed;
      if (gDispatcherOwnHandlers.setRecordCheckVc)
        gDispatcherOwnHandlers.setRecordCheckVc(std::string(name.data() ? name.data() : "", size_t(name.length())));
      return kStatusOK;
    }
    case mpRecListAction: return RecListAction(in);
    case mpAddBalance:
      return gDispatcherOwnHandlers.addBalance ? gDispatcherOwnHandlers.addBalance(in, out) : kStatusOK;
  }
  return kStatusOK;  // 80, 134 and 135: nothing to do
}

bool ReadRecordIdList(mem_reader& in, std::vector<int32_t>* ids) {
  ids->clear();
  const int32_t bytes = in.get_long();
  if (in.failed || bytes < 0 || bytes % 4 != 0 || bytes > in.length - in.pos) {
    in.damage("a record-id list that does not fit its request");
    return false;
  }
  ids->reserve(size_t(bytes / 4));
  for (int32_t i = 0; i < bytes / 4; i++) ids->push_back(in.get_long());
  return in.complete();
}

void LogDispatcherTime(int16_t type, int64_t elapsedMs) {
  constexpr int kRequestTimes = 3;
  if (LogSwitchOn(kRequestTimes)) {
    hstring line;
    line.copyc((std::to_string(elapsedMs) + "\t" + std::to_string(type)).c_str());
    LogTextToFile(line, "actimes.log");
  }
  if (TuningLogOn() && elapsedMs >= 2001) {
    const int64_t hundredths = elapsedMs / 10;
    char text[96];
    std::snprintf(text, sizeof text, "message type %d took %lld.%02lld seconds", int(type),
                  static_cast<long long>(hundredths / 100), static_cast<long long>(hundredths % 100));
    hstring line;
    line.copyc(text);
    LogTextToFile(line, "tuning.log");
  }
}
