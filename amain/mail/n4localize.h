// Localisation packages: ".qa" archives of objects and language files for
// one language, fetched from the localisation download server on a
// web-request thread and installed on the main thread beside the file
// they were asked for.
//
// Files beside the asked-for file: its name with ".downloading" (the lock,
// present while a download runs) and with ".failed" (present after a
// failed installation).
//
// The server is fetched over verified HTTPS only (the packages hold
// objects the program runs). It is set with SetLocalizationServer or, at
// first use, from the environment variable TARNO_LOCALIZATION_SERVER
// ("host" or "host:port", port 443 by default); without one nothing is
// fetched (logged).
#pragma once

#include <string>

struct WebRequest;

void SetLocalizationServer(const std::string& host, int port);

// Asks for the package of the file's language: false for a name that is
// not a localisation file, while the file's lock exists, when the lock
// cannot be made, without a server, or when the ".failed" marker exists;
// true with nothing fetched when the name carries no language. The
// product and version name the package (letters, digits, '.', '_', '-'
// only); async keeps the product as given when it is not empty.
bool DownloadLocalizationPackageForQOB3(const std::string& file, const std::string& product,
                                        const std::string& version, bool async);

// The package of a file asked for at start-up or by a language switch:
// the server product on a server with an open database, else the
// installation's product; version 85321027; objects loaded at once.
bool DownloadLocalizationPackageForQOB(const std::string& file);

// A lock left by a download that never finished (a crash) blocks its file
// for ever: one older than this is removed (logged) before the lock test.
constexpr int kLocalizationLockMaxAgeSeconds = 600;
// Removes the lock when it is older than the limit; true when removed.
bool RemoveStaleLocalizationLock(const std::string& lock);

// Main thread: installs a finished package request (moves the restored
// files from its "newver" folder into the folder of the asked-for file,
// "qob" meaning the program's object folder), sets or clears the
// ".failed" marker and removes the lock. The request stays the caller's.
void InstallLocalizationPackage(WebRequest* request);

// A client of a remote server (main thread) waits while the lock exists,
// treating main-thread events, at most the lock's age limit.
void WaitForLocalizationLock(const std::string& lock);
// Loads an installed object file at once; false when it does not load.
bool LoadInstalledObject(const std::string& path);
