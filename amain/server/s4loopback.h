// A transport that serves every request on the calling thread, in a
// company of this installation: the client's requests of one process
// reach the server cases directly (tests, benchmarks, and a program that
// is its own server).
#pragma once

// Routes the client requests to the server cases, run as company
// serverCompany (program mode 0); -1 removes the loopback.
void SetLoopbackServer(int serverCompany);
// The number of requests of each number served through the loopback, and
// the body of the last request of that number (for checking the wire).
int LoopbackCount(int type);
const void* LoopbackLastBody(int type, int* size);
void ResetLoopbackCounts();
