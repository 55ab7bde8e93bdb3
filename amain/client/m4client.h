// Client connection, companies and program modes: the entries that the
// start-up sequence, the native shell and the records layer call.
//
// Stand-in until the client layer is built: no server is served or
// followed, no company is chosen, and every company runs locally.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/m4runmodes.h"
#include "records/m4companies.h"

class hstring;

// The client poll step: while the network layer runs, one report-object
// chunk (outside a request) and the dead-server check (DoPPCpoll); then a
// round of the main event list; with wait, on the main thread, then a
// sleep of at most 50 ms until something is handed to it.
// OnEventPPCpolling is the step without waiting.
void OnEventPPCpolling2(bool wait);
void OnEventPPCpolling();
// Whether work handed to the main thread (a script call from an HTML
// view) may run now: not while an import runs or the program quits.
bool TXQueueCanRun();
// The client's dead-server check: when the network layer runs, this
// program serves no clients and no reconnect is in progress, a server
// connection that is gone is noted (the idle tick reconnects or reports
// it lost).
void DoPPCpoll();
// minutes 0 or less: sets the quit state (not on a thread serving a
// client of a local company) and asks the application to terminate unless
// a synchronisation runs (then the poll tick carries the quit out).
// minutes above 0: a client company keeps them as its server's shutdown
// notice; a local program or a server arms the shutdown timer (no marker
// file), which quits once the delay has passed.
void QuitApplication(int minutes);

// The shutdown timer: armed for minutes > 0 (the last call wins; nothing
// for 0 or less), the delayed quit of a local program or a server.
// CheckShutdownTimer, on every idle tick, quits once more than the delay
// has passed since arming.
void ArmShutdownTimer(int minutes);
// The armed delay in milliseconds; 0 when not armed.
int64_t ShutdownTimerDelay();
void CheckShutdownTimer();
// Marks the server as going down (a system message said so): no new
// sessions from now on, with or without the timer.
void SetServerGoingDown();
// Whether a shutdown is announced (the timer armed, or the server marked
// going down): no new sessions.
bool ShutdownAnnounced();
// Whether the timer has run out at the given millisecond clock (tests).
bool ShutdownTimerDue(int64_t now);
// Tests only: the timer as at start-up (there is no disarming otherwise).
void DisarmShutdownTimer();
// The minutes of the last delayed quit asked in a client company; 0 none.
int32_t ShutdownNotice();
// Asks for a restart at the next opportunity: the quit state with restart
// kind 1 (softly, inside the process) or 2 (relaunch); without a kind, 2.
void RestartApplication(int kind);
void RestartApplication();
// Carries the asked restart out now.
void DoRestartApplication();
// Registers with the fatal-stop layer when an error trace is shown to the
// user (ServingClient, CompanyProgMode); called at start-up.
void InstallTraceShowRule();
void ClientPoll(bool flag);
bool UserIsActive(int company);
bool HasSaveRestoreWin();
void InitPPC(int flag);
void SetupSystemSlot();
// The start-up settings: rebuilds the company table, loads the server's
// ports, applies the log settings and, for a server that has no first
// company yet, takes 1.
void InitCompany(int* first);
// The server's listening ports from the installation's "ProgramStatusBlock"
// (a field the settings do not declare counts as 0, off): the main port,
// the handset link's switch and port, the web port (a port above 0 turns
// the web server on) and the HTTPS switch and port (443 when none is set).
// The command-line ports still win when the listeners open.
void LoadServerPortSettings();
constexpr const char* kServerPortField = "ServerPort";
constexpr const char* kHandsetLinkField = "HandsetLink";
constexpr const char* kHandsetPortField = "HandsetPort";
constexpr const char* kWebPortField = "HTTPPort";
constexpr const char* kHttpsField = "UseHttps";
constexpr const char* kHttpsPortField = "HTTPSPort";
// Turns the program into a server: the sample-database flag follows, and
// unless quiet the start-as-server setting is stored.
void Set2ServerMode(bool on, bool quiet);
// Stores the start-as-server setting ("AutoStartAsServer" of the
// installation's "ProgramStatusBlock").
void SetAutoStartAsServer(int16_t on);
// Rebuilds the database when the request file "REBUILD.TXT" exists: a
// text backup is taken ("Backup/REBUILD.TXT.tb") and the database reset
// from it; the request file goes once the rebuild succeeded. False, doing
// nothing, without the request file; false, logged, when a step failed.
bool RebuildDatabase();
// The server update of this installation from the old one (the old
// installation's executable, its database, a further setting); ends the
// program. Nothing without an old installation.
void UpdateLocally(const hstring& oldInstallation, const hstring& database, const hstring& setting);
// The program's own update step that UpdateLocally ends in (it replaces the
// running installation and does not return); set by the start-up layer.
using ServerUpdateFn = void (*)();
void SetServerUpdateFn(ServerUpdateFn fn);
// The download data a start-up may have been given: the referrer text and
// the download identifier; empty when none was.
std::string CustomerReferrer();
std::string DownloadUUID();
void SetDownloadData(const std::string& referrer, const std::string& downloadUUID);
// Starts the socket layer once.
void SetupTCP(int flag);
// Whether the client is reconnecting to its server.
bool ClientReconnecting();
// Sends the component request (an empty body) to the current company's
// server and appends the reply's strings to names; false when no reply
// came.
bool Send_GetComponents(std::vector<std::string>& names);
// Fetches a file of the server's folder through the client/server file
// transfer to the same relative path here; false when it failed.
bool DoGetServerFile(const std::string& path);

// Source signatures: the MD5 digest of every object file loaded, by the
// object's name, which the client compares with its server's. Stand-in:
// kept in a table; the newest digest of a name wins.
void AddSourceSig(const char* name, const unsigned char digest[16]);
// Visits every recorded digest in name order.
void ForEachSourceSig(const std::function<void(const std::string& name, const unsigned char digest[16])>& visit);
// The recorded digest of name; false when none.
bool GetSourceSig(const char* name, unsigned char digest[16]);
