// The passwords of the servers this one follows ("PollRegWithSyncVc"
// rows) are kept out of the database: in the owner-only file
// "peerlogins.secrets" of the working folder, one line per row (company,
// serial number, the password in Base64), never in the row itself, where
// register lists, scripts and text backups would read it. A row that
// still holds a password in its "Password" field has it moved into the
// file and the field emptied.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;
class record;

// The password of the row (serNr its serial number): a value the row holds is moved into the file
// (the row stored with its field empty); otherwise the file's. Empty when
// neither has one.
std::string TakePeerPassword(FileDesc2* reg, const record& row, int company, int32_t serNr);
// The file's password of the row; empty when it keeps none.
std::string StoredPeerPassword(int company, int32_t serNr);
