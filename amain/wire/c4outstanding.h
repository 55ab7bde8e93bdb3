// One outstanding client request: the record the request path keeps from
// the send until its reply is taken (client/m4outstanding builds the list,
// the sending and the waits on it).
//
// A blocking request belongs to its sender, which waits and frees it. A
// request with a callback is sent and not waited for: when its reply (or
// the asynchronous answer, server frame 14) arrives, the main thread stores
// it and runs the callback; the request is freed when its last reference
// is dropped (the list's one after the callback, or an extra one a waiter
// holds), never twice.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "wire/c4memreader.h"

struct handle_dummy_struct;

struct m4message {
  // Runs on the main thread once the reply is stored; its result is
  // process_answer's.
  using Callback = int (*)(m4message* request);
  // flags: counted in the outstanding asynchronous requests (flow control).
  static constexpr uint32_t kCountedAsync = 256;

  int32_t id = 0;
  m4message* next = nullptr;
  int32_t references = 1;
  int32_t socket_kind = 2;
  Callback callback = nullptr;
  std::string body;  // the request body, kept for resends
  mem_reader reader;  // over the reply once it is stored
  bool done = false;
  bool failed = false;
  bool replayed = false;  // sent again after a reconnect (once)
  // Given up with its outcome unknown: it changes data, and the server it
  // may have reached no longer knew its session.
  bool outcomeUnknown = false;
  handle_dummy_struct* reply = nullptr;  // the reply bytes after the head
  int32_t window = -1;
  int16_t status = 0;
  int32_t errorCode = -1;
  std::string errorText;
  uint8_t asynchronous = 1;
  uint32_t flags = 0;
  void* context = nullptr;  // the callback's own
  int32_t context_int = -1;
  int64_t context_long = -1;
  int16_t type = 0;
  const char* name = "";  // the request type's name (logs)
  socket_ref socket = -1;

  // Frames, packs and sends the request on its connection; false (and *ok
  // cleared) when it did not leave. asynchronous: the answer goes to the
  // callback (counted for flow control).
  bool send_m4(unsigned char* ok, unsigned char tolerate_no_connection, unsigned char asynchronous);
  // Stores the reply bytes (a copy) and marks the request done.
  void add_reply(const void* data, int length);
  void add_reply(const mem_reader& rest);
  // Stores the reply of an ordinary answer (server frame 24) for the
  // request with the id (the reader stands after the id): the status, the
  // error code and text, then the body; a request with a callback gets it
  // run. False when no request waits for the id (the reply is dropped).
  static bool add_reply(int32_t id, mem_reader& reader);
  // Runs the callback of a done request and drops the list's reference;
  // 0 when it has no callback.
  int process_answer();
  // Drops one reference; the last frees the request (taken out of the list).
  void release();
  // File-transfer requests (remote backups; NewFTRequest lists one): the
  // body goes out framed on the request's socket, packed when asked.
  bool send_ft(bool pack);
  // The same with length bytes of the open file fd at offset after the
  // body: read straight into the frame, which is sent without a copy.
  // False when the file did not give them or the frame did not leave.
  bool send_ft_from_file(bool pack, int fd, uint64_t offset, int32_t length);
  // The listed file-transfer request with the id; null when none.
  static m4message* find_message(int32_t id);
  // Stores the reply of a file-transfer request (the bytes after its id)
  // and runs its callback; false (the reply dropped) when none waits.
  static bool add_ft_reply(int32_t id, const void* data, int length);
  // Waits until the answer came (true), the connection closed, the time
  // ran out or the program quits (false); on the main thread the event
  // loop keeps running meanwhile.
  bool wait_for_answer(int timeoutMs);
  // Takes a request without a callback out of the list and frees it.
  void forget();
  // Sends every listed request that is not done again (after a reconnect).
  static void replay_all();
  // Waits in turn for every outstanding request of the window (before it
  // closes).
  static void wait_for_window_messages(int window);
};

// The number of asynchronous requests sent and not yet answered.
int OutstandingAsyncCount();
