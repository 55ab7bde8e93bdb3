// Unattended client roles: the external gateways (mail, telephony) and the
// watchdog log in to their server by themselves, from the server and login
// named on the command line and in "GatewayBlock".
#pragma once

// Writes company row 1 of "CompaniesBlock" from --autoserver, --autoport
// and --autokey, named "server:port" when a server is given. With
// onlyIfServerGiven nothing happens unless a server and a port above 0
// were given.
void CreateLocalCompanyIfNeeded(bool onlyIfServerGiven);
// Logs in to company 1; without a connection afterwards the process ends
// after 5 seconds with a nonzero status.
void DoAutoLogin();
// The login of a script run with --autoqsl and --autouser: the user and
// password of the command line, company --autocompany (1 when not above
// 0) selected with login at the server of --autoserver and --autoport.
// False when no connection was made.
bool AutoConnectForScript();
// The user code of a benchmark run started without --autouser.
constexpr const char kBenchmarkUser[] = "BM";
// The login of a benchmark run: the --autouser code (else kBenchmarkUser)
// with an empty password, company --autocompany (1 when not above 0)
// selected with login. False when no connection was made.
bool AutoConnectForBenchmark();
void StartExtGateWay();
// Hands a pending "sendsms.do" message (at most 255 bytes; the file is
// consumed) to the script routine "WatchDogMessage", then logs in.
void StartWatchDog();
// The message part of the watchdog start, without the login.
void TakeWatchdogMessage();
