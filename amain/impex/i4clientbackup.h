// A text backup asked for at a desktop client of a server: the database is
// the server's, so the server writes the backup (request 24, into its
// export folder under the chosen file's name) and its text comes back
// here (requests 89 and 50) into the file the person chose.
#pragma once

#include <string>

class record;

// Runs the text backup the criteria record names at the server and brings
// it into chosen: the text goes into a hidden file beside chosen, made for
// the program's user alone (0600: a backup holds the users' password
// hashes), and is renamed to chosen only once every byte came and its mark
// reads complete, so a refusal, a broken transfer or a full disk leaves
// nothing under the chosen name. A wait window shows the file and the
// bytes taken meanwhile; the end is told as the single-user backup tells
// it: the file written, or no backup with the reason. True when written.
bool RunClientTextBackup(record& spec, const std::string& chosen);
// The name the server is asked to write under: the chosen file's last
// part with every byte but letters, digits, ".", "_" and "-" (and a
// leading ".") as "_", cut to 200 bytes ("backup.txt" for none).
std::string ServerBackupName(const std::string& chosen);
