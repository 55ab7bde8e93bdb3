// File-transfer messages of remote backups, and the backup server that
// answers them.
//
// Backup clients keep their backup files on a backup server: a client
// connects (socket kind 30), the server accepts on its backup port (kind
// 31, "--backupserver=" or "ServerPort" of "RemoteBackupsServerBlock" on a
// remote-backups server). Both ends frame each message in the 6-byte frame:
//   0  2 zero bytes   2  total length (32)   6  kind (16): 1 request, 2 reply
//   8  message id (32)   12  body
// A request body starts with the sub-command (16) and its version (16).
// After "set packing" 1 every frame over 20 bytes travels packed with the
// fixed file-transfer key from byte 20 on.
//
// The server keeps each client's files in "Storage/<code>/" (automatic
// backups in its "AutoBackups" folder). Every name a request carries, and
// the customer code itself, is one plain name component (SafeFTName):
// nothing reaches outside the customer's folder. Before a successful login
// every request but the logins and "set packing" gets its failure reply.
// Backup clients are records of "BackupClientVc" ("Code", "Password",
// "Openf"); a password is stored as a salted PBKDF2 hash (a plain value
// found there is accepted once and replaced by its hash) and compared in
// constant time; neither is ever logged. Unknown clients register
// themselves at "configure and login" only when the server runs with
// "--backupserver-self-register", at most kFTSelfRegistrationsPerHour from
// one address within an hour. Refused logins count toward the guessing
// limit of the client port's logins (users/u4loginlimit.h: per customer
// and per address, across connections); a barred attempt is refused
// before its password is looked at. Five refused logins close the
// connection.
//
// Before its login a connection's frames are capped as a client's before
// its login; after it, at the accepted connections' cap (a chunk and its
// head). A whole file (ftGetFile) leaves unpacked from the file as the
// connection takes it; on a packing connection only a file of at most one
// chunk goes whole.
//
// Main thread only: the socket threads frame the bytes, the main thread
// treats each message.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

class hstring;
struct m4area;
struct mem_reader;
struct handle_dummy_struct;

enum FTSubCommand : int16_t {
  ftListFiles = 1,
  ftGetFile = 2,
  ftWriteChunk = 3,
  ftLogin = 4,
  ftReadChunk = 6,
  ftFileSize = 7,
  ftRename = 8,
  ftConfigureAndLogin = 9,
  ftSetPacking = 10,
};
enum : int16_t { kFTRequest = 1, kFTReply = 2 };

// The most one chunk may carry, read or written.
constexpr int32_t kFTChunkMax = 1024 * 1024;
// Refused logins after which the connection closes.
constexpr int kFTLoginTries = 5;
// Customers one peer address may register within an hour.
constexpr int kFTSelfRegistrationsPerHour = 3;

// Whether the text may name a stored file or a customer folder: one
// component of [A-Za-z0-9._-], no leading ".", 1..128 bytes.
bool SafeFTName(const std::string& name);

// Treats one message received on a file-transfer socket (unpacked).
void TreatFTMessage(socket_ref socket, const void* data, int length);
// Serves one request (the reader stands at the sub-command) and sends
// exactly one reply with the message id.
void DoTreatFTServerMessage(socket_ref socket, mem_reader& reader, int32_t messageId);
// The path of a stored file for the socket's customer: false when the
// socket has no customer or the name is not a safe name.
bool GetFilenameInStorageFolder(socket_ref socket, const hstring& name, hstring& path, bool autobackup);

// Registers the handlers of socket kinds 30 and 31 (start-up).
void InstallFTReception();

// The stored form of a backup client's password (salted PBKDF2), and the
// check of a typed password against a stored value (constant time; a
// stored value not in the hashed form is compared as it is and reported
// by *plain so that the caller replaces it).
std::string HashBackupPassword(const std::string& password);
bool CheckBackupPassword(const std::string& stored, const std::string& given, bool* plain);
