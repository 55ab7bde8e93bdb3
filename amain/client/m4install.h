// Setting up a ready-to-run client of a server in a folder of its own and
// starting it (the built-ins InstallClientToServer and LaunchClient).
//
// An installation under the name N (the given name without surrounding
// blanks), paths relative to the working folder:
//   "macosx.qa"      the client package, fetched from the server's web
//                    port ("clients/macosx.qa") and left in place
//   N/               the unpacked package (emptied and made afresh first)
//   N/N.app          the package's installation folder "Korvelheim.app",
//                    renamed; it holds the executable (the running
//                    program's file name, "tarno" when unknown)
//   N/DBDEF.TXT      the package's start-up definitions, with four
//                    settings blocks appended in the text backup form:
//                    "CompaniesBlock" (the server's list, every row
//                    pointing at the server: "TCPIP", "Port", "EnqKey",
//                    "Mode" 3, "ServerUUID" of the first row),
//                    "LocalMachineBlock" (this program's, "NoBackGround"
//                    1), "ClientFormatBlock" (this program's) and
//                    "HostingPartnerBlock" ("HostingPartner" from this
//                    program's "CloudSettingsBlock")
//   N/EnSK           the connection key file: ten blanks and the first
//                    company row's "EnqKey" of this program, appended
//                    (owner-only permissions)
//   N/<database>     removed: the client's first start makes it afresh
// The start-up object "install/qob/startup.qob" is fetched into
// "tmp/dlclient.startup.qob" for its version (the 32-bit big-endian number
// at byte 8; -1 when it cannot be had), which the company list request
// carries, and removed.
//
// Downloads go over https, with the certificate and host name checked,
// when the server offers it; only when no https answer comes at all is
// plain http used (logged). A name that would leave the working folder
// (empty, "." or "..", or holding "/") installs nothing.
//
// Launch: the executable in N/N.app, started in N with the one argument
// "--badge=" + N; nobody waits for it.
//
// Main thread; the downloads and the list request block it.
#pragma once

#include <string>

void InstallClient(const std::string& server, int webPort, int clientPort, const std::string& name,
                   const std::string& key);
// True when an installed client of that name (its database, its N.app and
// "qob/startup.qob" present) was found and started.
bool LaunchClient(const std::string& name);
