// The company list of a server, asked before any registration (request 94,
// body in server/s4clientreq.h): on a connection of its own, with the key
// of the connection key text (--connecttoserverkey), without a session.
//
// Host address cache: the settings block "CachedHostAddrBlock", one row
// per host name ever tried: "Host" the name, "Addr" the address the last
// successful connection by that name reached, "OKFlag" 1 when that
// connection succeeded, 0 when it failed. A name that does not connect is
// tried once more at its remembered address when that differs from it.
// Without the block declared nothing is remembered.
#pragma once

#include <string>

struct BlockDesc;
struct handle_dummy_struct;

// Fills *rows (the block's rows, freed first) from the server at
// host:port. version is the protocol version to send (8532 when below 1).
// True when the block came and the request was not refused. A refusal of
// the protocol version with offerUpdate starts the forced client update.
// The client's own server socket and session id are the same afterwards.
bool GetServerCompaniesList(const std::string& host, int port, BlockDesc* block, handle_dummy_struct** rows,
                            int version, bool offerUpdate);
