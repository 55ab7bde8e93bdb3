// Machine identity, system statistics and the environment: the machine
// identifier that database and record identifiers are made from (the
// processor and process load: values/m4sysstat.h), free disk space, the
// user's home folder, the database name from the environment and the
// owner of log files under set-user-id root. (The physical memory size is
// in m4handover.h.)
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <vector>

class hstring;

// The 6 bytes of the machine's hardware address: the interface that holds
// the default route, else the first other interface with an address but
// loopback; a machine without one gets 6 bytes derived from
// /etc/machine-id (a locally administered address); all zeros only when
// neither exists. out is emptied first. Always true here.
bool OSGetSystemUniqueIDBytes(hstring& out);
// "ETHMAC: " and the 12 upper-case hex digits of those bytes; made on the
// first successful call and kept for the run. False (out empty) when the
// bytes cannot be had.
bool OSGetSystemUniqueID(hstring& out);
// Free space of the file system holding path, in KiB (at most
// 2,147,483,647), and its total size through total. 0 and total 0, with
// two trace lines, when the file system cannot be asked.
int GetDiskSpace(const hstring& path, int* total);
// blocks * blockSize / 1024 without overflow, capped at 2,147,483,647.
int32_t BlocksToKiB(uint64_t blocks, uint64_t blockSize);
// buffer = the home folder of the logged-in user, looked up by the login
// name; unchanged when either look-up fails.
void GetHomeDir(char* buffer);
// out = the environment variable "DBNAME" when it is set and not empty;
// otherwise out is unchanged.
void OSGetDBName(hstring& out);
// Under set-user-id root (real user not root, effective user root): gives
// a regular file that root owns back to the real user, keeping its group.
// A failure prints "fchown() for <name> failed, errno N". name is a
// length-byte string.
void FixLogOwner(int fd, const unsigned char* name);
// The same with the name of the program's log file.
void FixLogOwner(int fd);
