// Client requests: their numbers, the bracketing of one request and the
// transport that carries it to the server.
//
// Until sockets and the request round trip exist, a request travels
// through a transport that the connection layer sets (SetM4Transport).
// Without one there is no server: every request fails, logged.
//
// Calling order of a client request: StartMessage; a new area; the body
// written with the writers (wire/c4writers.h); SendM4Message, which hands
// back the reply handle (the caller frees it) and a reader over the reply
// body; the reply fields read in the order the server wrote them;
// EndMessage(reader), false when the reply was broken; free the area.
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;
struct handle_dummy_struct;

// Request numbers (frozen: the numbers peers send).
enum client_message_type : int16_t {
  mpSBlockGet = 1,
  mpBlockUpdate = 11,
  mpLockForUpdate = 9,
  mpIsPostLocked = 27,
  mpLockBlock = 30,
  mpUnlockPost = 32,
  mpUnlockBlock = 33,
  mpGetBlocks = 36,
  mpNoLockedItems = 53,
  mpBlockLocked = 81,
  mpSRPosition = 2,
  mpInsertPost = 3,
  mpRecordExists = 4,
  mpRemove = 5,
  mpInvalidate = 6,
  mpPreviousPost = 7,
  mpNextPost = 8,
  mpUpdatePost2 = 10,
  mpNewPost = 14,
  mpDuplicatePost = 15,
  mpReadFirstMain = 18,
  mpSavePost = 19,
  mpDeletePost = 20,
  mpReadPostIDNr = 25,
  mpBrowseReadPostIDNr = 28,
  mpReadFirstCKey = 40,
  mpReadLastCKey = 41,
  mpReadLastMain = 42,
  mpRecordStore = 64,
  mpStarSearch = 69,
  mpReadFirstSequence = 76,
  mpReadLastSequence = 97,
  mpUpdatePostWithHtml = 124,
  mpBrowseReadPostWithHtmlIDNr = 125,
  mpInsertPostWithHtml = 127,
  mpReadFirstMainWithHtml = 129,
  mpPreviousPostWithHtml = 142,
  mpNextPostWithHtml = 143,
};

// Reply status: 0 answered; 13 not allowed (unknown register, a record that
// does not unpack); negative: no answer (no server, connection lost).
constexpr int16_t kStatusOK = 0;
constexpr int16_t kStatusNotAllowed = 13;
constexpr int16_t kStatusNoServer = -1;

// Carries one request body to the server of the calling thread's company
// and gives back the reply body in a new handle (null when empty) and the
// status.
using M4Transport = int16_t (*)(int16_t type, const m4area* body, handle_dummy_struct** reply);
// Sets the transport (null: no server) and returns the one it replaces.
M4Transport SetM4Transport(M4Transport transport);

// The name of a request number for logs ("request <n>" when unnamed).
const char* ClientMessageName(int16_t type);

void StartMessage();
// Sends the body and waits for the reply. *reply receives the reply
// handle (null when none), the reader is set over it. False, logged, when
// no usable reply came (no server, status other than 0); the reader is
// then empty and marked failed.
bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader);
// Ends a request: false when the reader was marked failed (the reply could
// not be decoded), logged; the reader is cleared then.
bool EndMessage(mem_reader& reader);
bool EndMessage();
