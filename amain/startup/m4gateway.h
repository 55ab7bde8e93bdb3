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

// Starts the mail gateway child when "ExternalGateway" asks for one and
// none runs in the gateway folder, and restarts it every
// "AutoRestartInterval" minutes when "AutoRestartFlag" is set. The child
// gets its options as an argument vector; its password and connection key
// reach it through a pipe on its standard input ("--secrets-stdin"), never
// on its command line. Only processes that run the gateway executable in
// the gateway folder are ever stopped.
void InitExternalMailGateway();
// The gateway folder: "EmailGateway/" in the application folder, or in the
// data folder when the application folder is not writable (or the folder
// the global record names).
std::string GatewayFolder();
// Stops the instances running in the folder, forcing after 5 s and giving
// up after 10 s; the count of processes asked to stop.
int StopGatewayInstances(const std::string& folder, const std::string& executable);
