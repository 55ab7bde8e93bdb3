// Where a public database operation runs: the client test, and the client
// path that carries an operation to the server as a numbered request.
//
// A client request that gets no usable reply (no server, a lost
// connection, a status other than 0, a reply that does not decode) is sent
// once more; when that fails too the request fails, logged (a server out
// of reach once until a request goes through again), and the operation
// reports it: reads are false with a blank image, writes are
// refused (error 1, nothing removed). Reply bytes are outside input: a
// broken reply never stops the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FileDesc2;
struct m4area;
struct mem_reader;

// The client test of every public operation: true when the register's
// records are on the server of the calling thread's company.
bool IsRemoteRegister(const FileDesc2* reg);
// The register is one of those always kept in this installation's own
// database ("M4JobVc", "UniversityURLCacheVc", "WRVc", "WindowStateVc").
bool IsClientLocalRegister(const FileDesc2* reg);

// The check error (RECORDCHECKLASTERRORNO) a client request leaves when
// it could not reach the server (no connection, or it was lost): a read
// that answers false with it found nothing because it could not ask.
constexpr int32_t kCheckErrorNoServer = -2;
// Why the calling thread's last client request failed, as a text for the
// user; empty after one that went through (and before any).
// unreachable receives whether the server could not be reached at all;
// mayBeDone whether a change was sent and its answer lost with the
// connection, so that it may have been done there.
std::string LastClientRequestFailure(bool* unreachable = nullptr, bool* mayBeDone = nullptr);
void ClearClientRequestFailure();
// Records a client request's outcome for LastClientRequestFailure: ok, or
// the status it failed with (kStatusOK for a reply that did not read).
void NoteClientRequestOutcome(bool ok, int16_t status);
// The client requests so far that could not reach the server (a run that
// lost its server). A refusal the server answered is not among them.
int64_t ClientRequestsLost();

// Runs one client request: the body is the register's name followed by
// what body writes; reply reads the reply. True when the reply was read
// whole; false after the second failure (logged).
bool ClientRequest(int16_t type, const FileDesc2* reg, const std::function<void(m4area*)>& body,
                   const std::function<void(mem_reader&)>& reply);
// Whether the record field at the reader's position is blank (length 0 or
// -1, or a record that stores no field); the position is not moved.
bool ReplyRecordIsBlank(const mem_reader& reader);
