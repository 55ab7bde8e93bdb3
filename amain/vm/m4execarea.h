// Making and installing execution contexts and execution areas.
//
// Work that must not disturb the context it was started from gets a new
// context made from the current one (NewExecp); work done for a session
// slot gets an execution area binding a new context to the slot, the
// company and, when asked, a database version (NewExecArea). Contexts are
// per thread: these operations touch only the calling thread's current
// context and take no lock.
#pragma once

#include "base/m4slot.h"
#include "vm/m4exec.h"

// A new context made from the thread's current one (zero-filled when the
// thread has none), with a fresh run state and the thread's language
// state; it becomes the thread's current context. Owned by the caller.
glExecType* NewExecp();
// A new area with a new context: the thread's company, the slot and the
// start time; the context starts with no transactions and, when needsDV,
// the thread's database version (none otherwise). The thread's current
// context and database version are the same afterwards as before.
glExecAreasType* NewExecArea(const m4_slot_id& slot, unsigned char needsDV);
// Installs the context and its database version as the thread's current
// ones.
void SetExec(glExecType* exec);

struct DataBaseVersionType;

// A script thread's work for an execution area made on another thread:
// for its lifetime the area's context, database version (taken when the
// database is in a committed state), company and session slot are the
// thread's own; the thread's previous ones come back at its end.
class ThreadAreaScope {
 public:
  explicit ThreadAreaScope(glExecAreasType* area);
  ~ThreadAreaScope();
  ThreadAreaScope(const ThreadAreaScope&) = delete;
  ThreadAreaScope& operator=(const ThreadAreaScope&) = delete;

 private:
  glExecType* savedExec_;
  DataBaseVersionType* savedDV_;
  int savedCompany_;
  m4_slot_id savedSlot_;
};
