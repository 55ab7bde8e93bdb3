// The message layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "defs/d8defsenv.h"

struct m4wireenv : m4defsenv {
  // The main event list of the queued hand-over mode (net/m4net.h): under
  // eventListMutex; the semaphore counts the messages appended.
  pthread_mutex_t eventListMutex;   // guards the list and the serial
  struct m4sem_t* mainEventSemaphore;     // one count per appended message
  struct m4msghdr* eventListHead;
  struct m4msghdr* eventListTail;
  int32_t eventSerial;
};

inline m4wireenv* gwirep = nullptr;
