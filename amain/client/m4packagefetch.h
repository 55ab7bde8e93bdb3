// Fetching a file from the client's server through the package exchange:
// the size first (request 138: name and language list; status and total
// size back), then blocks in order (request 137: an unused 16-bit value,
// name, offset, length and language list; status and the block back)
// until the size is reached. What arrives is the server's file followed by
// what the server adds for a client package (its address and the files a
// client fetches, as entries of the same archive format).
//
// Main thread; blocks it until the transfer ends. Paths are relative to
// the working folder.
#pragma once

#include <string>

// Fetches the server's file serverName into localName (replaced). False,
// logged, when the client has no live server connection, the main thread
// is inside a request, the server refuses the name or a block does not
// come; a partial file is removed then.
bool DoGetAutoUpdatePackage(const std::string& localName, const std::string& serverName);
// DoGetServerFile (client/m4client.h) fetches a server file into the same
// name here through this exchange: into name + ".tmp", moved into place
// when complete; the old file is removed first.
