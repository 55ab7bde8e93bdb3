// The users layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include "base/hstring.h"
#include "records/m4recordsenv.h"

struct m4usersenv : m4recordsenv {
  // The login of unattended roles and the mail gateway's password: set on
  // the main thread during start-up, read-only after. Secrets.
  char currentUser[256];          // user code
  char currentPassword[256];      //   and password
  hstring gatewayPassword;        // generated when none is set
  // Set to show the user's login history at the next idle tick (main
  // thread).
  bool loginHistoryRequested = false;
};

inline m4usersenv* gusersp = nullptr;
