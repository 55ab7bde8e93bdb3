// What the interpreter layer needs of the layers above it: the compiler's
// run of a script routine by name, the developer tools' check of a
// routine's declaration, the installation's settings blocks (records) and
// the outgoing HTTPS requests and the queue of asynchronous service calls
// (mail). Each member is set at start-up by the start-up sequence and the
// test set-ups (InstallLayerSeams) before any thread runs scripts;
// afterwards it is only read. A member nobody set keeps a harmless
// default: nothing runs, nothing is sent, no setting is found.
#pragma once

#include <cstdint>
#include <string>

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
};

inline VmHooks gVmHooks;
