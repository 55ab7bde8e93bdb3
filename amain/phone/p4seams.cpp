#include "phone/p4seams.h"

#include "base/m4log.h"
#include "client/m4servermsg.h"
#include "files/f4log.h"
#include "mail/n4mailnotify.h"
#include "net/s4received.h"
#include "net/s4socket.h"
#include "phone/p4astcalls.h"
#include "phone/p4builtins.h"
#include "phone/p4asterisk.h"
#include "phone/p4callnotify.h"
#include "phone/p4chat.h"
#include "phone/p4devlinks.h"
#include "phone/p4handset.h"
#include "phone/p4linphone.h"
#include "phone/p4sip.h"
#include "users/u4seams.h"
#include "platform/osnotify.h"

namespace {

void TreatAsteriskBytes(socket_ref socket, void* data, int length, TimingData*) {
  if (length <= 0 || !data) return;
  HandleAstEvent(socket, static_cast<const char*>(data), size_t(length));
}

}  // namespace

void InitPhoneSeams() {
  SetReceivedHandler(s_asterisk, TreatAsteriskBytes);
  AddDisconnectHandler(CloseAsteriskSocket);
  ClientMessageHooks& h = ServerMessageHooks();
  h.phoneCall = [](const std::string& number, const std::string& name, int16_t status, bool flag, int32_t value,
                   int16_t shortValue, int16_t type) {
    SkypeInboundCall(number, name, status, flag, value, shortValue, type);
  };
  h.peerStatus = ClientPeerStatus;
  InstallPhoneBuiltins();
  InstallDeviceLinks();
  InstallHandsetLink();
  gOSPhone.present = LinPhoneLibraryPresent;
  gOSPhone.muted = LinPhoneMicOff;
  gOSCallAnswer.accept = LinPhoneAnswerCall;
  gOSCallAnswer.reject = [](void*) { (void)LinPhoneReject(); };
  gUsersHooks.initSip = InitSIP;
  // Chat invitations check names against the mailboxes.
  gChatMailboxNameHook = [](std::string& name) { return gFindMailBoxNameHook(name); };
}
