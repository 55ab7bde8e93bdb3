// The users layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include "base/hstring.h"
#include "wire/c4wireenv.h"

struct m4usersenv : m4wireenv {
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
