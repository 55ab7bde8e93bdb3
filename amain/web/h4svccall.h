// The service-call route of the web server: a POST to "/svccall" or
// "/cloudcall" is served by the script layer's ReceiveServiceCall on a
// script thread and answered with status 200, the answer body and the
// headers "x-svccall-version:" (the caller's version, at most 3) and
// "x-svccall-cookie:" (the caller's cookie).
#pragma once

#include "base/m4thread.h"

// Serves the request (size bytes: header block and body) when it is one
// of the two routes and answers it, *keep telling whether the connection
// stays open after the answer (as the answer's "Connection:" line says);
// false (nothing sent) otherwise.
bool ServeServiceCallRequest(socket_ref socket, const char* request, int size, bool* keep);
