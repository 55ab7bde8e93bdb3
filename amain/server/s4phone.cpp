// Telephony requests: the registration of a client program as the
// server's PBX gateway (100: kind (16), 1 or 2; no reply). A gateway
// receives every user's call requests with their SIP codes, so only a
// session with the action right "AdminClient" may register one (refused,
// logged, otherwise). The call requests themselves come with the
// telephony subsystem.
#include "base/m4thread.h"
#include "phone/p4gateway.h"
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

bool IsPhoneRequest(int16_t type) { return type == mpPBXGW; }

int16_t DoPhoneRequest(int16_t type, mem_reader& in, m4area*) {
  const int16_t kind = in.get_int();
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  if (!ServiceAdminAllowed(type)) return kStatusNotAllowed;
  SetPbxGatewaySlot(kind, GetThreadSlotno());
  return kStatusOK;
}
