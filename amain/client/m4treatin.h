// The client's reception of its server's frames on the main thread:
// replies to outstanding requests, report objects and server pushes.
#pragma once

#include "wire/c4events.h"

// The client side (kind 2): replies, status answers, report objects.
void TreatInClientMessage(socket_ref socket, const void* data, int length);
// Registers it with the network layer's dispatch (client seams).
void InstallClientReception();
