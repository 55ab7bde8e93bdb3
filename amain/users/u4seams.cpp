#include "users/u4seams.h"

#include "engine/d4hooks.h"
#include "users/u4curuser.h"
#include "users/u4recidtext.h"
#include "users/u4userslist.h"

void InitUsersSeams() {
  gEngineHooks.recordIdText = BuildRecordIdStr2;
  gEngineHooks.currentUserSign = CurrentUserSign;
  gEngineHooks.clientLoggedIn = [] { return IsClientLoggedin(nullptr); };
}
