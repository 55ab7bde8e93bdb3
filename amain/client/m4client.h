// Client connection, companies and program modes: the entries that the
// start-up sequence, the native shell and the records layer call.
//
// Stand-in until the client layer is built: no server is served or
// followed, no company is chosen, and every company runs locally.
#pragma once

#include <string>
#include <vector>

// The client poll step; treats the main event list.
void OnEventPPCpolling2(bool wait);
// Sets the quit state and asks the application to terminate unless a
// modal wait runs (then the poll tick carries the quit out).
void QuitApplication(int minutes);
bool ServingClient();
void ClientPoll(bool flag);
bool UserIsActive(int company);
bool HasSaveRestoreWin();
void InitPPC(int flag);
void SetupSystemSlot();
// The first company: -2 none, -1 ask, else a company number.
int GetFirstCompany();
void InitCompany(int company);
void StartupCompany(int company);
void SetupTCP(int flag);
// The program mode of a company: 0 local, 3 client of a server, 4 live
// sync.
int CompanyProgMode(int company, int override);
// Sets the mode CompanyProgMode gives for the company (the company list
// sets it once it exists).
void SetCompanyProgMode(int company, int mode);
// Selects the company with login to its server (the company list confirmed
// without asking); true when a server connection resulted. Stand-in: no
// connection is made.
bool SetCompanyWithLogin(int company);
// Whether the client is reconnecting to its server.
bool ClientReconnecting();
// Sends the component request (an empty body) to the current company's
// server and appends the reply's strings to names; false when no reply
// came.
bool Send_GetComponents(std::vector<std::string>& names);
// Fetches a file of the server's folder through the client/server file
// transfer to the same relative path here; false when it failed.
bool DoGetServerFile(const std::string& path);
