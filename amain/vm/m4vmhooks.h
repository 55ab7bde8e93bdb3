// What the interpreter layer needs of the layers above it: the compiler's
// run of a script routine by name, the developer tools' check of a
// routine's declaration, the installation's settings blocks (records), the
// outgoing HTTPS requests and the queue of asynchronous service calls
// (mail), the sessions and sends of remote calls (server, net), the run
// errors' call-stack dump and value texts (compiler, records), the object
// loader's signatures and window parts (client, compiler) and the hold on
// posted calls (client). Each member is set at start-up by the start-up
// sequence and the test set-ups (InstallLayerSeams) before any thread runs
// scripts; afterwards it is only read. A member nobody set keeps a
// harmless default: nothing runs, nothing is sent, no setting is found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"
#include "engine/d4types.h"

class hstring;
struct VmRoutine;
struct glExecType;
struct m4area;
struct service_request;

struct VmHooks {
  // Runs the named script routine with the arguments the thread's stack
  // holds, its declaration checked against the result type and the
  // signature when check is set; false when it did not run.
  bool (*callQsl)(const char* name, bool check, int resultType, const char* signature) =
      [](const char*, bool, int, const char*) { return false; };
  // Checks a routine's declaration against a result letter and a
  // signature; false with the reasons in error on a mismatch (logged when
  // report is set).
  bool (*checkLinkage)(VmRoutine* routine, char result, const char* signature, bool report, glExecType* exec,
                       hstring& error, bool strictRefs) =
      [](VmRoutine*, char, const char*, bool, glExecType*, hstring&, bool) { return false; };
  // A text and a number of the installation's settings block; false when
  // the block or the field is not there.
  bool (*installationText)(const char* block, const char* field, hstring& value) =
      [](const char*, const char*, hstring&) { return false; };
  bool (*installationInt)(const char* block, const char* field, int64_t* value) =
      [](const char*, const char*, int64_t*) { return false; };
  // Sets the extra header lines of the thread's next web requests (false:
  // refused); sends one HTTPS request and splits the reply into the body
  // and the header lines (false: nothing came back).
  bool (*setRequestHeaders)(const std::string& lines) = [](const std::string&) { return false; };
  bool (*sendHttpsRequest)(const std::string& host, int32_t port, const std::string& method,
                           const std::string& path, const std::string& contentType, const m4area* body,
                           m4area* reply, m4area* headers, int32_t timeoutSeconds) =
      [](const std::string&, int32_t, const std::string&, const std::string&, const std::string&, const m4area*,
         m4area*, m4area*, int32_t) { return false; };
  // Hands an asynchronous service call to the queue that sends it, and
  // takes back the next one answered (null: none). Unset, a queued call
  // is dropped unsent.
  void (*queueServiceRequest)(service_request* request) = nullptr;
  service_request* (*nextServiceRequestDone)() = [] { return static_cast<service_request*>(nullptr); };

  // Remote calls: the session a slot serves now and its user's name, the
  // sends to a slot's client (a request frame, a reply with its message id,
  // a status answer), and the script threads' job queue with the runner and
  // describer of its jobs (installed at the first job). Unset: no session,
  // nothing sent, nothing queued.
  int32_t (*slotSession)(m4_slot_id slot) = nullptr;
  std::string (*slotUser)(m4_slot_id slot) = nullptr;
  bool (*sendToSlot)(m4_slot_id slot, m4area* body, int16_t type, int32_t first) = nullptr;
  bool (*replyToSlot)(m4_slot_id slot, m4area* body, int32_t counter, int32_t requestId) = nullptr;
  bool (*statusToSlot)(m4_slot_id slot, int16_t status, int32_t counter, int32_t requestId) = nullptr;
  void (*installJobRunner)() = nullptr;
  void (*queueJob)(void* job, int32_t kind) = nullptr;
  // The program mode of a company with or without its override, and its
  // override alone (0 unset: a company of this installation); the slots of
  // the clients connected now (normal sessions with a socket; none unset).
  int (*companyProgMode)(int company, int useOverride) = [](int, int) { return 0; };
  int (*companyOvrProgMode)(int company) = [](int) { return 0; };
  std::vector<m4_slot_id> (*clientSlots)() = [] { return std::vector<m4_slot_id>(); };
  // Holds the local database's writes together around a call that
  // updates, and flushes them after it (nothing unset).
  void (*dbHold)() = [] {};
  int (*dbFlush)() = [] { return 0; };

  // Run errors: the dump of a context's script call stack after a heading
  // line, as the compiler layer writes it (naming the routines of the
  // loaded objects), and a typed value as text (a length-byte string, as
  // the records layer writes field values). Unset, a dump logs only the
  // heading and a value reads as empty.
  void (*callStack)(glExecType* exec, const char* heading, bool toReport, bool showMessage) = nullptr;
  void (*valueText)(const void* value, M4Type type, unsigned char* out) = nullptr;

  // Loading an object beyond the hash (unset: nothing): the object's source
  // signature (its MD5 digest, kept by the client), and each code part
  // taken in and each unlinked object dropped by the compiler's window
  // definitions.
  void (*sourceSignature)(const char* name, const unsigned char digest[16]) = nullptr;
  void (*partLoaded)(const unsigned char* body, int32_t level, const void* objectBase) = nullptr;
  void (*objectUnlinked)(const void* objectBase) = nullptr;

  // While this answers true (an automatic update runs, the client is making
  // its connection to the server) the main thread does not run posted
  // calls: each goes back to the end of the event list. Unset: never held.
  bool (*queuedCallsHeld)() = nullptr;
};

inline VmHooks gVmHooks;
