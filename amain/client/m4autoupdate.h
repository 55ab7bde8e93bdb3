// The program replacing itself with another build: the package
// "macosx.qa" (an archive of the system's own format) is unpacked into
// "newver/", everything the running installation is made of moves to
// "oldver/" (the backup before it to "oldver.bk"), the new files move in,
// the marker "DoAutUEn" is left for the next start, and the program
// starts again. The next start finishes the upgrade (FinishAutoUpgrade).
//
// Items that move with an installation, in this order (MoveBackupFiles):
//   1. always: "EnForceMirror", "EnHTMLReport", "EnPC", "EnSrc",
//      "EnWindowTags", "EnabNoBo", "updateclients/";
//   2. in a full move: "DEFAULT.TXT", "DEFAULT2.TXT", "DBDEF.TXT", "tmp/",
//      "EnNewMail", "EnNoWinNewLook", "qob/";
//   3. with the database: the database file and "journal/";
//   4. when present in the working folder: "qslcust/", "qslpatch/",
//      "EmailGateway/";
//   5. the installation ("Quilo.app" for the bookkeeping editions,
//      "Korvelheim.app" otherwise): on this platform the folder that holds
//      the installed executable.
//
// Between the two moves the old installation's "resources/qob/init.obj"
// and its server address file ("oldver/qob/serverip.dat", else the old
// "resources/qob/serverip.dat") replace those in the new installation's
// "resources/qob/".
//
// Downloads: a client fetches the package from its own server first
// ("updateclients/clients/macosx.qa", else "updateclients/macosx.qa",
// through client/m4packagefetch); otherwise only https addresses are
// fetched (certificate and host name
// checked); an http address is refused, logged. Archive entries are
// written only inside "newver/" (the archive reader refuses names that
// climb out of its folder).
//
// Main thread only. Paths are relative to the working folder.
#pragma once

#include <functional>
#include <string>

// What the update does at its end and where it finds the installation.
// Defaults: the restart is the platform's (the installed executable run
// again with the same arguments once this process ended), the end is
// M4Exit, the data are closed by CloseThings, the installation is the folder of the running executable and
// the working folder the current one.
struct AutoUpdateSeams {
  std::function<void()> restart;
  std::function<void()> exitProgram;  // must not return in the program
  std::function<void()> closeData;    // empty: CloseThings
  std::string installation;           // empty: the running executable's folder
  std::string workFolder;             // empty: the current folder
  std::string executableName;         // empty: the running executable's
                                      // (none when installation is given)
};
AutoUpdateSeams& AutoUpdateSettings();

// Whether an update runs now (the built-in IsDoingAutoUpdate, the dead
// server check).
bool IsDoingAutoUpdate();

// Copies or moves from/name to to/name (a folder recursively), replacing
// what stood there; a missing source counts as done. A move that leaves
// its source behind is logged and fails.
bool CopyToFolder(const std::string& from, const std::string& to, const std::string& name, bool move);
// Moves or copies the items of the header comment from one folder to the
// other; false when "qob", the database or the installation did not move.
bool MoveBackupFiles(bool installationToTarget, const std::string& from, const std::string& to, bool withDatabase,
                     bool move, bool onlyIfFromExists);
// Installs the unpacked build in newFolder (ending in "/"): backs the
// running installation up into "oldver/" (with a text backup of the
// database as "oldver/AUTOUPG.TXT" when backupDatabase), moves or copies
// the new files in, brings the data folder's "qslcust", "qslpatch" and
// "EmailGateway" back from "oldver/" (they replace the package's), writes
// "DoAutUEn" and restarts (a cloud controller or node does not: its
// supervisor does); ends the program. The new executable takes the
// running one's name.
void AutoUpdateToFolder(const std::string& newFolder, bool moveNewFiles, bool backupDatabase);
// Tells the user that the server (of that version; -1 unknown) does not fit
// this client: the incompatible-server text, older or newer, is logged.
void AutoUpdateServerToFitClient(int serverVersion);
// Whether the folder holds an unpacked build (its installation folder).
bool FolderHoldsUpdate(const std::string& folder);
// Fetches "macosx.qa" (from the server when fromServer, else or when that
// fails from url + "macosx.qa") and installs it; false only when the download
// failed (an installed update ends the program).
bool DownloadAndAutoUpdate(const std::string& url, bool fromServer, bool backupDatabase);
// The update a client's server asks for (forced) or offers. No window can
// ask the user here: a forced update proceeds, an offered one is declined.
bool DoAutoUpdate(bool forced, const std::string& serverAddress, int serverVersion);
// The first start after an update: "DoAutUEn" removed, the always-moving
// items copied back from "newver/", "journal/" moved into "oldver/".
void FinishAutoUpgrade();
