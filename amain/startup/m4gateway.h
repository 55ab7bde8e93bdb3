// The running-instance check of a folder, and the mail gateway that a
// server keeps running as a child process in "EmailGateway/".
//
// An instance runs in a folder when the process named by its "tarno.pid"
// is alive and works in that folder (its current folder is the folder),
// or when processes hold the folder's "TARNO.QDB" open. A pid file whose
// pid was reused by an unrelated process does not count.
#pragma once

#include <string>
#include <vector>

class hstring;

// True when an instance runs in the folder; the pids found are appended
// to pids when given.
bool TarnoIsRunningInFolder(const hstring& folder, std::vector<int>* pids);
