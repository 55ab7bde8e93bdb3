// The sync connection of a client that synchronises (a live-sync company
// or mixed mode): one connection to its server, opened with a retry
// interval, shut with every company's server socket, and every active
// sync entry reset whenever a new connection is made, so that each
// register and block starts again with a sync-init carrying its stored
// from-server positions.
//
// States: disconnected -> connecting (at most once per retry interval) ->
// connected -> logged in -> (connection lost or login refused) -> shut
// down and reset -> disconnected.
//
// Main thread only.
#pragma once

#include <cstdint>

using socket_ref = int32_t;

// Connected afterwards. While an earlier attempt failed less than
// retrySeconds ago, false at once without trying.
bool OpenAutoSyncServerConnection(int retrySeconds);
// Closes the sync socket and every company's server socket, and forgets
// the logins at the server.
void ShutDownSyncSocket();
// Whether the company's server socket is open.
bool ConnectedToServer(int company);
// Stores the network key that packs the socket's messages.
void SetSocketNetKey(socket_ref socket, uint32_t key);
// Whether the sync server is logged in to (logging in with the kept
// credentials when connected but not yet logged in).
bool LogInToSyncServer();
// Forgets the failure time (tests).
void ResetSyncConnection();
