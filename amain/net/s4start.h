// Starting the socket layer's parts: the event system's wake-up, service
// discovery, the listener and the mail fetchers.
//
// Stand-in until the socket layer is built: service discovery, the
// listener and the mail fetchers start nothing yet.
#pragma once

// Service discovery.
void InitializeBonjour();
// The event system's wake-up and the poll timer (through the native
// shell).
void InitTX();
void StartTcpIpServer();
void StartEmailFetchers(int flag);
void FindTarnoServerWithBonjour();
