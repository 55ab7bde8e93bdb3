// The web session a served request belongs to: its identifier, its key,
// the time it was last used and its variable pool. The web server keeps
// its sessions; a thread serving a request points at one through its
// per-thread state (SetThreadCurrentWebSession).
//
// Lock rule: mutex guards last_use_ms and the look-up of pool's variables.
// A variable's value is written after the look-up, outside the mutex: two
// threads writing one variable of one session at once is the scripts'
// race, as it is for any shared variable.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/m4textsearch.h"

struct VarPool;

struct m4session {
  std::mutex mutex;
  int64_t last_use_ms = 0;  // milliseconds since the program started
  m4_uuid_t uuid{};
  uint32_t key[4] = {};
  VarPool* pool = nullptr;  // owned

  void get_uuid(m4_uuid_t* out) const { *out = uuid; }
};

// A new session with an identifier and key from the cryptographic random
// source, an empty variable pool and the last use set to now. Owned by the
// caller; FreeWebSession releases it and its pool.
[[nodiscard]] m4session* NewWebSession();
void FreeWebSession(m4session* session);

// Sets the session's last use to now. REQUIRES session->mutex.
void TouchWebSession(m4session* session);
