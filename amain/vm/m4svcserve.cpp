// Service calls, the serving side: the signature, the version, the call's
// time and request id are checked before anything of the call is read;
// then the arguments are read and checked against the routine's own
// declaration before the routine runs (see vm/m4svccall.h).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "vm/b4letters.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "values/m4sha.h"
#include "vm/m4atom.h"
#include "vm/m4execqsl.h"
#include "vm/m4remote.h"
#include "vm/m4remotewire.h"
#include "vm/m4stack.h"
#include "vm/m4svccall.h"
#include "vm/m4valapi.h"
#include "vm/m4vmhooks.h"
#include "wire/c4events.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr int kServeMaxArgs = 100;
// Calls older or newer than this (seconds, against this machine's clock)
// are refused; ids are remembered twice as long.
constexpr int64_t kServeClockSlack = 300;
constexpr int64_t kServeIdMemory = 600;
// Ids kept at most; when full (after dropping expired ones) new calls are
// refused rather than risking a replay.
constexpr size_t kServeMaxIds = 200000;

constexpr int kMsgSignatureRefused = 32100;
constexpr int kMsgNoRoutine = 32101;
constexpr int kMsgDeclarationMismatch = 32102;
constexpr int kMsgArgumentUnreadable = 32103;

std::mutex g_idMutex;
std::unordered_map<std::string, int64_t> g_ids;  // GUARDED_BY(g_idMutex): id -> time seen
int64_t g_idsPruned = 0;                         // GUARDED_BY(g_idMutex)

void ServeLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

void ServeLogNumbered(int number, const std::string& text) {
  hstring line;
  LogText(number, line.copyc(text.c_str()), kVerbSilent, nullptr);
}

// Records the id; false when it was seen within the memory time or the
// table is full.
bool ServeNoteId(const std::string& id, int64_t now) {
  std::lock_guard<std::mutex> lock(g_idMutex);
  if (g_ids.size() >= kServeMaxIds || now - g_idsPruned >= 60) {
    for (auto it = g_ids.begin(); it != g_ids.end();) {
      if (now - it->second > kServeIdMemory) it = g_ids.erase(it);
      else ++it;
    }
    g_idsPruned = now;
  }
  auto found = g_ids.find(id);
  if (found != g_ids.end() && now - found->second <= kServeIdMemory) return false;
  if (g_ids.size() >= kServeMaxIds) return false;
  g_ids[id] = now;
  return true;
}

}  // namespace

void ClearServiceCallIds() {
  std::lock_guard<std::mutex> lock(g_idMutex);
  g_ids.clear();
}

int16_t ReceiveServiceHeader(mem_reader& in, hstring& name) {
  const int16_t count = in.get_int();
  in.get_string(name);
  return count;
}

void ReceiveServiceCall(glExecType* exec, const void* body, int32_t length, m4area* answer, TimingData* timing,
                        bool sendResults, int version, bool cloud, const std::string& peer) {
  if (!body) {
    ServeLog("ReceiveServiceCall with no postdata");
    return;
  }
  mem_reader in;
  in.set(body, length, 0);
  hstring signature;
  in.get_string(signature);
  if (in.failed || in.pos >= in.length) {
    ServeLog("ReceiveServiceCall with malformed data");
    return;
  }
  hstring key;
  if (cloud) GetCloudKey(key);
  else GetAPIKey(key);
  const int32_t signedFrom = in.pos;
  hstring expected;
  if (!key.empty()) HMACSHA1Mem(key, in.data + signedFrom, in.length - signedFrom, expected);
  const bool signedWell = !key.empty() && SameSecret(signature, expected);

  unsigned char id[20] = {};
  in.read(id, 20);
  hstring name;
  const int count = ReceiveServiceHeader(in, name);
  const std::string routineName(name.data() ? name.data() : "", size_t(name.length()));

  int status = 0;
  if (!signedWell) {
    ServeLogNumbered(kMsgSignatureRefused, routineName + " -- " + peer + (key.empty() ? " (no key is set)" : ""));
    status = 2;
  } else if (version < 4) {
    ServeLogNumbered(kMsgSignatureRefused, routineName + " -- " + peer + " (version " + std::to_string(version) +
                                               " carries no call time)");
    status = 2;
  } else {
    const int64_t now = int64_t(std::time(nullptr));
    const int64_t sent = int64_t(uint32_t(id[0]) << 24 | uint32_t(id[1]) << 16 | uint32_t(id[2]) << 8 | id[3]);
    if (sent < now - kServeClockSlack || sent > now + kServeClockSlack) {
      ServeLogNumbered(kMsgSignatureRefused, routineName + " -- " + peer + " (call time " +
                                                 std::to_string(sent - now) + " s off)");
      status = 2;
    } else if (!ServeNoteId(std::string(reinterpret_cast<const char*>(id), 20), now)) {
      ServeLogNumbered(kMsgSignatureRefused, routineName + " -- " + peer + " (request id seen before)");
      status = 2;
    }
  }

  const int32_t oldSize = exec->stackSz;
  NestedRun run(exec);
  struct Arg {
    int type;
    bool var;
  };
  std::vector<Arg> args;
  stack_atom* values = nullptr;
  bool traced = false;
  if (status == 0) {
    run.MakePool();
    const hstring* traceName = gbasep ? &gbasep->cmd.traceCloudFunction : nullptr;
    traced = traceName && !traceName->empty() && name.ueq(*traceName);
    std::string line = "Received service call " + routineName + " from " + peer + " trace-flag " + (traced ? "1" : "0");
    if (traceName && !traceName->empty())
      line += " trace-string \"" + std::string(traceName->data(), size_t(traceName->length())) + "\"";
    LogCText(line.c_str(), traced ? kVerbSilent : kVerbDebugDetailed, nullptr);
    if (count < 0 || count > kServeMaxArgs || in.failed) {
      ServeLogNumbered(kMsgArgumentUnreadable, line);
      status = 3;
    } else {
      Push_bool(0, exec);
      values = exec->top + 1;
      std::string letters;
      bool good = true;
      for (int i = 0; i < count && good; i++) {
        const int16_t flag = in.get_int();
        const bool var = (flag & 0xFF) != 0;
        const int32_t before = exec->stackSz;
        stack_type element = STYP_UNK;
        bool ok = true;
        RecAndPush(exec, in, STYP_UNK, &ok, &element, traced, kErrorLog);
        if (!ok || exec->stackSz == before || in.failed) {
          good = false;
          break;
        }
        const int type = exec->top->type;
        const int letter = TypeToChar(type == STYP_ARR || type == STYP_VECTOR ? int(element) : type);
        if (letter <= 0) {
          good = false;
          break;
        }
        if (var) letters += '&';
        if (type == STYP_ARR) letters += '#';
        if (type == STYP_VECTOR) letters += '$';
        letters += char(letter);
        args.push_back({type == STYP_ARR || type == STYP_VECTOR ? int(element) : type, var});
      }
      VmRoutine routine{};
      VmRoutineHeader own{};
      hstring error;
      if (!good) {
        ServeLogNumbered(kMsgArgumentUnreadable, line);
        status = 3;
      } else if (!QslRoutine(name, &routine)) {
        ServeLogNumbered(kMsgNoRoutine, routineName + " -- " + peer);
        status = 3;
      } else if (!routine.codeBase ||
                 !ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &own) ||
                 (own.info[2] != 0 && own.info[2] != STYP_BOOL) ||
                 !gVmHooks.checkLinkage(&routine, own.info[2] ? char(TypeToChar(own.info[2])) : 0, letters.c_str(), false,
                                 exec, error, true)) {
        // Only procedures and boolean functions fit the boolean result
        // cell the call provides.
        if (error.empty()) error.copyc("Wrong type of function");
        ServeLogNumbered(kMsgDeclarationMismatch, routineName + " " + letters + " " +
                                                      std::string(error.data(), size_t(error.length())) + " -- " + peer);
        status = 3;
      } else {
        // Each value must be of its declared type (arrays and vectors of
        // it only for ARRAY and VECTOR arguments).
        const unsigned char* declared = routine.codeBase + own.argsOffset;
        for (int i = 0; i < count && status == 0; i++) {
          const stack_atom* v = values + i;
          const bool fits = CallValueFits(v, declared[2 * i], declared[2 * i + 1]);
          if (!fits) {
            ServeLogNumbered(kMsgDeclarationMismatch, routineName + " " + letters + " -- " + peer);
            status = 3;
          }
        }
        if (status == 0) {
          for (int i = 0; i < count; i++) Push_stackref(values + i, exec);
          if (timing)
            std::snprintf(timing->name, sizeof timing->name, "%s", routineName.c_str());
          if (traced) ServeLog(routineName + " from " + peer + " ready to run");
          ExecQsl(&routine, kQslCallBudget);
          if (traced) ServeLog(routineName + " from " + peer + " finished running");
        }
      }
    }
  }
  if (version >= 2) ROSendInt(answer, int16_t(status));
  if (status == 0 && sendResults) {
    for (int i = 0; i < count; i++) {
      if (!args[size_t(i)].var) continue;
      if (!SendStackItem(answer, stack_type(args[size_t(i)].type), values + i, traced))
        ServeLog("ReceiveServiceCall: a VAR value of " + routineName + " not sent");
    }
  }
  // The values, the result cell and whatever a run left go; a run that
  // left more or less is put right, logged.
  const int32_t restored = oldSize + int32_t(sizeof(stack_atom)) * (1 + count);
  if (status == 0 && exec->stackSz != restored) ServeLog("ReceiveServiceCall: oldstacksz!=execp->stackSz, stack put right");
  PopCallCells(exec, oldSize);
  if (exec->stackSz != oldSize) ServeLog("ReceiveServiceCall: the data stack could not be put right");
}
