// What the telephony layer registers at start-up: the reading of the
// Asterisk manager sockets (kind 19) and their closes, and the client's
// handling of the call and peer pushes of its server.
#pragma once

#include <cstdint>
#include <string>

void InitPhoneSeams();

