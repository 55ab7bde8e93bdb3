// The sessions of the line command protocol's connections as the network
// layer asks for them: slots bound to sockets, their logout, the login on
// a slot of its own and the access of a session. Registered by
// InitUsersSeams.
#pragma once

void InitUsersLineSeams();
