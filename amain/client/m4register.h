// Registration of a client company at its server (request 16), the
// re-attach of a session on a new connection (request 88) and the texts of
// the registration outcomes.
//
// Request 16 body (frozen; big-endian; every field at an even offset):
//   1  length-byte string  this machine's IP address as text
//   2  16-bit              client mode, always 0
//   3  length-byte string  the company's code ("CompCode")
//   4  32-bit              protocol version 8532
//   5  32-bit              second protocol version 8532
//   6  16-bit              touch-screen look ("LocalMachineBlock")
//   7  string (Strm)       machine code ("LocalMachineCode")
//   8  string (Strm)       terminal ("TerminalID")
//   9  string (Strm)       branch ("BranchID")
//   10 language state      client/m4langstate.h wire form
//   11 32-bit              client type 8
//   12 32-bit              operating-system number 1
//   13 32-bit              program type
//   14 pairs of length-byte strings: script path, digest text
//   15 an empty path and an empty digest (ends the list)
//   16 length-byte string  machine identifier
//   17 16-bit              packing kind wanted: 1 packed with the key
//   18 20 bytes            the server UUID expected (zeros: unknown)
//   19 32-bit              client build
//   20 C string            operating-system name and version
//   21 block names         the blocks this client caches, "" ends them
// Reply (after the head: status, -1, message text): R1 16-bit byte-order
// mark 0; R2 32-bit session id; R3, R4 32-bit protocol versions; R5, R6
// 32-bit free disk space and database size; R7 16-bit server company
// number; R8, R9 32-bit newest and lowest client builds; R10 handle of
// differing script paths; R11 32-bit idle quit minutes; R12 32-bit server
// build; R13 32-bit web port; R14 20-byte server UUID; R15 the server's
// "CompaniesBlock" (no "EnqKey"); R16 32-bit e-invoice queue count; R17
// the cached blocks (status 0 only); R18 32-bit program type; R19 string
// product code; R20 200 reserved bytes whose first 32 carry the token that
// re-attaches the session (request 88).
//
// Request 88 body (frozen): 32-bit session id; 16-bit packing kind; 32-bit
// 0; the 32-byte token. Its reply: Bool 1, 32-bit count N, N Bools, 32-bit
// -1 (status 0); or Bool 0, 32-bit -1 (status 19: register afresh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/m4companies.h"

struct m4area;
struct mem_reader;

constexpr int32_t kProtocolVersion = 8532;
constexpr int32_t kClientType = 8;
constexpr int32_t kClientOsNumber = 1;
// The first build newer than this program's: from it on a build offered
// by the server is an update.
constexpr int32_t kFirstNewerBuild = 85321028;
// Servers older than this build do not fit this client.
constexpr int32_t kOldestFittingServerBuild = 85321000;

// The text of a registration outcome code or a status (0..20); true when
// the text is not empty.
bool SetSessIDString(int code, std::string& text);
// The outcome code a registration status gives (0: none).
int RegistrationOutcome(int16_t status);

// Writes the body of request 16 for the company (its entry's code and
// server UUID).
void WriteRegisterBody(m4area* area, int company);
// The minimal body of the server-responding test (no OS text, no blocks).
m4area* PrepareRegisterAtSVTest();

struct RegisterReply {
  int16_t byteOrder = 0;                 // R1
  int32_t session = 0;                   // R2
  int32_t serverProtocol = 0;            // R3
  int32_t clientProtocol = 0;            // R4
  int32_t freeDisk = 0, dbSize = 0;      // R5, R6
  int16_t serverCompany = 0;             // R7
  int32_t newestBuild = 0, lowestBuild = 0;  // R8, R9
  std::vector<std::string> badFiles;     // R10
  int32_t idleQuitMinutes = 0;           // R11
  int32_t serverBuild = 0;               // R12
  int32_t webPort = 0;                   // R13
  uint8_t serverUUID[20] = {};           // R14
  std::vector<CompanyRow> companies;     // R15 when "CompaniesBlock" is declared here
  int32_t invoiceQueue = 0;              // R16
  int32_t programType = 0;               // R18
  std::string productCode;               // R19
  uint8_t token[kReattachTokenSize] = {};  // first bytes of R20
};
// Reads R1..R14 (stopAfterUUID) or the whole reply; the cached blocks of
// R17 go into the block cache when withBlocks. False when the reply is
// cut short or damaged.
bool ReadRegisterReply(mem_reader& in, bool withBlocks, bool stopAfterUUID, RegisterReply* out);

// Registers the calling thread's company at its server on the client's
// server socket; true when it is registered (also when it already was).
// Failures leave the outcome code in the own session id and log its text.
bool CallRegisterAtSV();
// Re-attaches the company's session on the current server socket with its
// token (request 88). 1 re-attached; 0 the server does not know it (status
// 19: the caller registers afresh); -1 no answer.
int CallReRegisterAtSV(int company);

// What the last registration told: the newest client build the server
// offers (0 none) and the idle quit time-out in minutes (0 none).
int32_t NewestOfferedBuild();
void SetNewestOfferedBuild(int32_t build);
int32_t IdleQuitMinutes();
void SetIdleQuitMinutes(int32_t minutes);
