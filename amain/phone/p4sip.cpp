#include "phone/p4sip.h"

void SipLoginLogout(int wn, bool login) {
  (void)wn, (void)login;
  // The softphone is not part of this build: with no softphone nothing
  // happens.
}
