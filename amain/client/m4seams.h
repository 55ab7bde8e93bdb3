// What the client layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before the main thread serves.
#pragma once

// The network layer's dispatch hands the server's frames to the client;
// the engine's history clean-up asks for the company's program mode and
// its byte-order overflows are reported here.
void InitClientSeams();

// Plugs the client's handling of messages 7, 9 and 10 and of a lost
// server connection into the client's server-message hooks: the live-sync
// receiving side of the records layer (records/m4livesync.h).
void InstallLiveSyncClientHooks();
