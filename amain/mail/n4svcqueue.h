// The service-request queue: asynchronous service calls handed to a
// worker thread ("service request handler") that performs them, and the
// done queue the main thread finishes them from (idle task "POLLSR").
#pragma once

struct service_request;

// Appends the request to the queue; starts the worker on first use and,
// on the main thread, lists the idle task "POLLSR" when it is missing.
// The queue owns the request until GetNextSR_Done hands it back.
void QueueServiceRequest(service_request* request);
// One performed request (oldest first), or null when none is done.
service_request* GetNextSR_Done();
// Requests queued or being performed, not yet on the done queue.
int PendingServiceRequests();
