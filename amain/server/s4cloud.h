// Request 184: a cloud controller asks this server, as a cloud node, to
// create a hosted company server; the values go to the script routine
// "CreateLCSRecord", whose answer (boolean) is the reply.
//
// Body (wire writers of wire/c4writers; frozen): three 32-bit values, five
// strings, a 16-bit value, a 32-bit value.
//
// The request needs no session, so it is taken only on a cloud node and
// only from one of its controllers' addresses; from anywhere else the
// connection is closed unanswered (logged). A server with no controller
// addresses is no cloud node.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"

struct m4area;
struct mem_reader;

// The addresses (as the socket layer shows a peer, without a port) of the
// controllers this node takes 184 from; empty: not a cloud node.
void SetCloudControllerAddresses(std::vector<std::string> addresses);
std::vector<std::string> CloudControllerAddresses();
// A cloud node takes its controllers from its poll-channel settings (the
// controller's host, "CCAddr" of the installation's "CloudSettingsBlock"):
// the addresses the host resolves to, and only those; without a host the
// server is no cloud node. Called when a server starts serving.
void TakeCloudControllersFromSettings();

bool IsCloudNodeRequest(int16_t type);
// Writes the reply body; false when nothing is answered (the connection
// was closed).
bool DoCloudNodeRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out);
