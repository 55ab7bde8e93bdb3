// The company a program starts with: the company it opens (with the login
// and the master window), the company list or the login to the company
// used last, the windows of a first start on a data folder without
// companies, a client of the server the command line names, and turning
// the program into a server.
#pragma once

// What the start-up asks of the layers above the client's (the window
// layer and the start-up layer register them): whether windows can be
// shown to a person (a display), a window of the class opened and set up
// (its number, 0 when it did not open), whether a window of the class is
// open or any window at all, the master window opened (its number, 0 when
// none), and company row 1 written from the command line's server
// (--autoserver, --autoport, --autokey; with onlyIfServerGiven nothing
// without them). Until registered no window is shown and no row is written.
struct CompanyStartHooks {
  bool (*windowsShown)() = [] { return false; };
  int (*openWindow)(const char* windowClass) = [](const char*) { return 0; };
  bool (*windowOpen)(const char* windowClass) = [](const char*) { return false; };
  bool (*anyWindowOpen)() = [] { return false; };
  int (*openMasterWindow)(int mother, bool toFront) = [](int, bool) { return 0; };
  void (*companyFromCommandLine)(bool onlyIfServerGiven) = [](bool) {};
};
extern CompanyStartHooks gCompanyStartHooks;

// Starts the program's first company (first, as GetFirstCompany and
// InitCompany chose it):
// - a script run (--autoqsl) without a user, not as a server, opens the
//   command line's company (--autocompany), else the first local company,
//   else 1, without a login; with a user nothing (the run connects to its
//   server itself);
// - first >= 1: the company is made current with its login, then the
//   master window opens (not for a server); a server's local company
//   turns the program into a server;
// - -1: the company list, or the login to the company used last
//   (OpenCompaniesOrLoginWindow);
// - -2, no company yet: a program set to reopen its database starts
//   company 1 of the reopened one; a command line that names a server
//   makes company 1 a company of that server and opens it there, with the
//   command line's user or the login window; otherwise the first-start
//   window opens ("DBUsageWClass", or "ServerAddressTClass" when the
//   server address is asked for; "WelcomeWClass" and the new database's
//   own set-up for the editions that have them). When that window cannot
//   be opened, the log says "Failed to open initial window, " and the
//   class in double quotes, and the program quits with status 1.
// Windows are shown only when the program has a display; without one the
// first company is made current without a login, and a start without a
// company says in the log that it waits without one. A program that
// names a server on its command line never works on its own database:
// when its data folder has companies of its own, or the server cannot be
// reached or logged in to, it says so (in a window and the log) and, with
// no window left to work in, quits with status 1.
void StartupCompany(int first);
// The company list "CompaniesSClass", or the company used last: with one
// company in the table and the list not asked for ("ShowCompanyList" of
// "LocalLoginOptBlock") that company is made current with its login;
// otherwise, without a last used company ("LastUsedCompCode", the
// company's number) or with the list asked for, the list opens; otherwise
// the last used company is made current with its login and its master
// window opens, and when that fails (and no login window waits) the list
// opens. With the company list already open nothing happens.
void OpenCompaniesOrLoginWindow();
// Whether the program runs for a person at a display: windows are shown,
// and a company's login asks through the login window. Set by the
// start-up of a program that is no script run, role or server.
bool InteractiveStart();
void SetInteractiveStart(bool on);
