#include "net/s4seams.h"

#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "net/s4workq.h"
#include "records/m4rechooks.h"
#include "wire/c4events.h"

void InitNetSeams() {
  gRecordsHooks.setMessageHandler = SetMessageHandler;
  gRecordsHooks.enqueueMessage = CommonEnqueueMessage;
  gRecordsHooks.clearTxQueue = ClearTxQueue;
  gRecordsHooks.scriptThreadCount = QslThreadCount;
  gRecordsHooks.queueCacheResetJob = [] { QueueQSLToThread(nullptr, msg_reset_dbcache); };
  gRecordsHooks.clearScriptJobs = ClearQSLJobs;
}
