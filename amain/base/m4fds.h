// Descriptors, libraries and processes using a file.
//
// Every descriptor the program keeps open for long is moved to a number
// of 100 or more, so that the low numbers stay free for the platform and
// for libraries that cannot cope with large descriptors. Only the main
// log ("tarno.log") keeps the number the system gave.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

class hstring;

// Moves fd to a free number of 100 or more and returns it; the old
// number is closed, the close-on-exec flag and any lock on the open file
// carry over. Candidates rise from 100 to the table size and wrap; no
// free number at all is fatal ("out of file-descriptors").
int FixupFD(int fd);
// open(); mode -1 passes none. A descriptor of 1 or more is moved unless
// the path ends in "tarno.log" (case-sensitive); -1 and 0 come back as
// they are.
int fixed_open(const char* path, int flags, int mode);
// A socket moved with FixupFD, close-on-exec when asked. no_sigpipe has no
// per-socket switch here: writers to sockets pass MSG_NOSIGNAL. -1 on
// failure.
int fixed_socket(int family, int type, int protocol, bool close_on_exec, bool no_sigpipe);
// accept(), the new socket moved and close-on-exec; -1 on failure.
int fixed_accept(int socket, struct sockaddr* address, socklen_t* length);
// pipe(); both ends moved (and close-on-exec when asked) into fds.
// Returns 0 or the system's error number.
int fixed_pipe(int fds[2], bool close_on_exec);
// The target of a symbolic link, at most size - 1 bytes and always
// zero-terminated (empty on failure); true when the link could be read.
bool fixed_readlink(const char* path, char* buffer, int size);

// Loads a library by name (symbols resolved lazily), else from the
// program's library folder. Null when neither works.
void* OSLoadLibrary(const char* name);
void* OSGetFunctionPointer(void* library, const char* symbol);
// No optional C-library functions are looked up: always null.
void* GetLibcFP(const char* name);

// The processes that have the file open (from each process's open
// descriptors; processes this user may not examine are not seen). Empty
// when nobody holds it or the file is missing.
std::vector<int> GetPidsUsingFile(const hstring& path);
// Whether a process running that executable (compared as canonical
// paths) has the file open; its id through pid.
bool GetPidIfExeUsesFile(const hstring& file, const hstring& executable, int* pid);
// How much of the file is resident in memory, in KiB; 0 for a file that
// is missing, empty or cannot be mapped.
int64_t CoreSizeOfFile(const hstring& path);

// Copy length bytes, overlap-safe; the three differ only in name.
void BlockM4FarMove(const void* source, void* destination, int length);
void BlockM4MoveDel(const void* source, void* destination, int length);
void BlockM4MoveIns(const void* source, void* destination, int length);

// The platform's identifier of the calling thread.
void* OSGetThreadId();
// The platform needs no network set-up: true.
bool OSInitTCP();
void OSConfigureCloudNode();
