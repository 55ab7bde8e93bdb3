// Service calls: a script runs a routine of another installation over
// HTTPS, signed with a shared key, and gets back the status and the new
// values of its VAR arguments.
//
// Request body (frozen, big-endian, items of wire/c4writers.h):
//   string  signature: Base64 of HMAC-SHA1 under the key over every byte
//           that follows it
//   20      request id: 4-byte Unix time of the call, 16 random bytes
//   int16   argument count n
//   string  routine name
//   n x     int16 VAR flag (the descriptor's by-reference byte), then the
//           value as a typed value (vm/m4remotewire.h)
// POST to "/svccall" (service forms, the "APIKey" of CloudSettingsBlock)
// or "/cloudcall" (cloud forms, the key in the file "cloudcall.key" of
// the working folder), content type "application/binary", header lines
// "x-svccall-version: 4" and "x-svccall-cookie: " + 16 random hex digits.
// There is no built-in key: without one the caller gives 1 and the
// serving side answers 2.
//
// Answer body: for a caller of version 2 or more an int16 status word
// (0 ran, 2 refused: signature, version below 4, a time more than 300 s
// off or a request id already seen within 600 s; 3 an argument could not
// be read, the routine does not exist or does not fit); then, with status
// 0, the value of each VAR argument after the run, in argument order.
// The answer's headers carry "x-svccall-version: " min(version, 3) and
// the request's cookie.
//
// The call's value: 0 success, 1 local failure (no target, no key, bad
// port, HTTP failure, empty answer, a VAR value not received), 5 the
// answer's cookie is not the one sent, else the answer's status word.
// Asynchronous forms are performed by the service-request worker and
// finished on the main thread by PollServiceRequests, which runs the
// routine's "_Callback" (status 0) or "_Failed" twin with the call's
// arguments, when its declaration is the called routine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hstring.h"

struct glExecType;
struct m4area;
struct mem_reader;
struct TimingData;

struct service_request {
  int32_t status = 0;
  int32_t argCount = 0;
  m4area* body = nullptr;      // the POST body
  m4area* answer = nullptr;    // the answer body
  m4area* copies = nullptr;    // by-value arguments again, for the callback
  bool polling = false;        // "#" target: a polling connection
  bool cloud = false;
  bool directUrl = false;
  bool lookup = false;         // the target came from "FindService"
  std::vector<uint8_t> descriptors;  // per argument: type, by-reference byte
  int32_t varCount = 0;
  int32_t answerVersion = 1;
  int32_t port = 0;
  int32_t timeoutSeconds = 10;
  hstring key;
  std::string partner;
  std::string target;
  std::string method;
  std::string path;
  std::string targetExtra;
  std::string routineName;
  std::string contentType;
  std::string host;
  std::string answerCookie;
  std::string identity;        // the cookie sent

  service_request();
  ~service_request();
  service_request(const service_request&) = delete;
  service_request& operator=(const service_request&) = delete;
};

// The service-call instructions (172, 173, 177, 180-184): the operand is
// read here; the data stack holds the result cell, the target, the key or
// partner of the forms that give one and the arguments. Every form leaves
// one longint: the status (synchronous) or 0 (asynchronous).
int ServiceCallInstruction(glExecType* exec, unsigned char op);
// The host and port of a named service for a partner, from the script
// routine "FindService" on the calling thread's context; false (with a
// message) when the routine is missing or says no.
bool GetServiceHostAndPort(const std::string& service, const std::string& partner, std::string& host, int& port,
                           std::string& message);
// The synchronous forms of that instruction: the request to the routine
// at offset is built, sent and its answer read into the VAR arguments;
// the cells (result, target, key or partner, arguments) are popped and the
// status pushed as a longint; a service form (not cloud) writes its line
// to "servicecalls.log". 1, or 0 after a run-time error.
int SendServiceCall(bool cloud, bool key_given, bool partner_given, bool direct_url, glExecType* exec, int32_t offset,
                    int cells);

// A new request from the context's stack; the code position is left just
// after the operand (entryOffset: the routine's entry in the running
// code). A request that cannot be sent has a status other than 0.
service_request* BuildServiceRequest(glExecType* exec, int32_t entryOffset, bool cloud, bool keyGiven,
                                     bool partnerGiven, bool directUrl);
// Resolves the target and performs the exchange: status, answer version
// and answer cookie.
void DoServiceRequest(service_request* request);
// Reads the answer: push false assigns the VAR values to the caller's
// variables (the arguments on top of the stack); push true pushes one
// value per argument for the callback.
void ReceiveServiceCallResponse(glExecType* exec, service_request* request, bool push);
// One step of the idle task "POLLSR": finishes one performed asynchronous
// request on the calling (main) thread. True when one was finished.
bool PollServiceRequests();

// CloudSettingsBlock "APIKey"; empty when none is set.
void GetAPIKey(hstring& key);
// The cloud key: the first line of "cloudcall.key" in the working folder.
void GetCloudKey(hstring& key);

// The serving side. body: the POST body (length bytes; null: none);
// version: the caller's "x-svccall-version:" (below 1 and 2 taken as 1);
// cloud: the path was "cloudcall"; peer: the caller's address for the
// log. Runs the routine on exec and writes the answer body.
void ReceiveServiceCall(glExecType* exec, const void* body, int32_t length, m4area* answer, TimingData* timing,
                        bool sendResults, int version, bool cloud, const std::string& peer);
// The argument count and the routine name of a body after its request id.
int16_t ReceiveServiceHeader(mem_reader& in, hstring& name);
// Forgets the request ids seen (tests).
void ClearServiceCallIds();
// Compares two texts in time that depends on their length only.
bool SameSecret(const hstring& a, const hstring& b);
