// Asking the cloud node of a hosting partner (127.0.0.1, port 56328 +
// partner, startup/m4cloud.h) over a server connection of the program's
// own: whether it answers a version-independent registration, and the
// creation of a hosted company server there (request 184 after the
// registration). Each call opens its connection, closes it at its end and
// blocks the calling thread meanwhile; every failure gives false.
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "startup/m4cloud.h"

bool FindCloudNodeForPartner(int16_t partner);
bool CreateLCSAtExistingNode(int16_t partner, const CreateLCSFields& fields);
// Request 184 with the fields on a registered connection to a node (the
// company the registration gave); the node's answer, false when the
// exchange fails or no reply came within 5 s. unused is not read.
bool Send_CreateVILCServer(socket_ref ref, int16_t serverCompany, const CreateLCSFields& fields, short* unused);
