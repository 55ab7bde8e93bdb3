#include "links/l4chatreqs.h"

#include <cstring>
#include <functional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "links/l4archive.h"
#include "links/l4readflag.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

ChatWindowHooks gChatWindowHooks;

namespace {

hstring H(const unsigned char* p) {
  hstring h;
  if (p) h.copy_data(reinterpret_cast<const char*>(p + 1), p[0]);
  return h;
}

// Sends the request and waits for its reply, which is not read.
bool Send(int16_t type, const std::function<void(m4area*)>& body,
          const std::function<void(mem_reader&)>& reply = nullptr) {
  m4area* area = NewM4Area();
  body(area);
  StartMessage();
  handle_dummy_struct* answer = nullptr;
  const int16_t status = SendM4MessageStatus(type, area, &answer);
  FreeM4Area(area);
  bool ok = status == msgOK;
  if (ok && reply) {
    mem_reader in;
    in.set(answer, answer ? m4blocksize(answer) : 0, 0);
    reply(in);
    ok = in.complete();
  }
  if (answer) m4free(answer);
  EndMessage();
  return ok;
}

}  // namespace

void Send_ChatText(int32_t chat, const unsigned char* text, bool beep) {
  if ((!text || text[0] == 0) && !beep) return;
  Send(mpChatText, [&](m4area* a) {
    ROSendLong(a, chat);
    ROSendStrm(a, H(text));
    ROSendInt(a, beep ? 1 : 0);
  });
}

void Send_LeaveChat(int32_t chat) {
  Send(mpLeaveChat, [&](m4area* a) { ROSendLong(a, chat); });
}

void Send_InviteToChat(int32_t chat, const unsigned char* user) {
  Send(mpInviteToChat, [&](m4area* a) {
    ROSendLong(a, chat);
    ROSendStrm(a, H(user));
  });
}

void Send_OutboundCall(const unsigned char* number, int kind) {
  const int16_t type = kind == 16 ? mpTAPIOutboundCall : kind == 15 ? mpMiniOutboundCall
                       : kind == 6 ? mpSIPOutboundCall : 0;
  if (!type) return;
  Send(type, [&](m4area* a) { ROSendStrm(a, H(number)); });
}

void Send_SIPTransferCall(const unsigned char* target) {
  Send(mpSIPTransferCall, [&](m4area* a) { ROSendStrm(a, H(target)); });
}

void Send_SIPPickCall(const unsigned char* call) {
  Send(mpSIPPickCall, [&](m4area* a) { ROSendStrm(a, H(call)); });
}

void Send_SIPHangup(const unsigned char* call) {
  Send(mpSIPHangup, [&](m4area* a) { ROSendStrm(a, H(call)); });
}

int FindChatWind(int32_t chat) { return gChatWindowHooks.findChatWind(chat); }

void DoQuickChat(const unsigned char* user) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) Send_InviteToChat(-1, user);
  else (void)FindChatWind(0);
}

bool FindMailBoxName(unsigned char* name) {
  if (!name) return false;
  hstring text = H(name);
  bool found = false;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    found = Do_FindMailBoxName(text);
  } else if (!Send(mpFindMailBoxName, [&](m4area* a) { ROSendStrm(a, text); },
                   [&](mem_reader& in) {
                     found = in.get_bool() != 0;
                     hstring back;
                     in.get_string(back);
                     if (in.complete()) text = back;
                   })) {
    return false;
  }
  const int n = text.length() > 255 ? 255 : text.length();
  name[0] = uint8_t(n);
  if (n) std::memcpy(name + 1, text.data(), size_t(n));
  return found;
}

void SendSetReadFlag(int32_t serial, int16_t kind) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    (void)SetReadFlag(serial, kind, "");
    return;
  }
  Send(mpSetReadFlag, [&](m4area* a) {
    ROSendLong(a, serial);
    ROSendInt(a, kind);
  });
}
