#include "links/l4chatreqs.h"

#include <cstring>
#include <functional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "links/l4archive.h"
#include "links/l4readflag.h"
#include "phone/p4callnotify.h"
#include "users/m4session.h"
#include "values/m4textsearch.h"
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

}  // namespace

bool SendSmallRequest(int16_t type, const std::function<void(m4area*)>& body,
                      const std::function<void(mem_reader&)>& reply) {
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


void Send_ChatText(int32_t chat, const unsigned char* text, bool beep) {
  if ((!text || text[0] == 0) && !beep) return;
  SendSmallRequest(mpChatText, [&](m4area* a) {
    ROSendLong(a, chat);
    ROSendStrm(a, H(text));
    ROSendInt(a, beep ? 1 : 0);
  });
}

void Send_LeaveChat(int32_t chat) {
  SendSmallRequest(mpLeaveChat, [&](m4area* a) { ROSendLong(a, chat); });
}

void Send_InviteToChat(int32_t chat, const unsigned char* user) {
  SendSmallRequest(mpInviteToChat, [&](m4area* a) {
    ROSendLong(a, chat);
    ROSendStrm(a, H(user));
  });
}

void Send_OutboundCall(const unsigned char* number, int kind) {
  const int16_t type = kind == 16 ? mpTAPIOutboundCall : kind == 15 ? mpMiniOutboundCall
                       : kind == 6 ? mpSIPOutboundCall : 0;
  if (!type) return;
  SendSmallRequest(type, [&](m4area* a) { ROSendStrm(a, H(number)); });
}

void Send_SIPTransferCall(const unsigned char* target) {
  SendSmallRequest(mpSIPTransferCall, [&](m4area* a) { ROSendStrm(a, H(target)); });
}

void Send_SIPPickCall(const unsigned char* call) {
  SendSmallRequest(mpSIPPickCall, [&](m4area* a) { ROSendStrm(a, H(call)); });
}

void Send_SIPHangup(const unsigned char* call) {
  SendSmallRequest(mpSIPHangup, [&](m4area* a) { ROSendStrm(a, H(call)); });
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
  } else if (!SendSmallRequest(mpFindMailBoxName, [&](m4area* a) { ROSendStrm(a, text); },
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
  SendSmallRequest(mpSetReadFlag, [&](m4area* a) {
    ROSendLong(a, serial);
    ROSendInt(a, kind);
  });
}

handle_dummy_struct* Send_GetAttachmentToWindow(const hstring& recid, const hstring& windowClass,
                                                const m4_uuid_t& identifier, const hstring& contentId,
                                                const hstring& templateName, hstring& fileName) {
  handle_dummy_struct* bytes = nullptr;
  hstring name;
  const bool ok = SendSmallRequest(
      mpGetAttachmentToWindow,
      [&](m4area* a) {
        ROSendStrm(a, recid);
        ROSendStrm(a, windowClass);
        AddToM4Area(a, &identifier, sizeof identifier);
        ROSendStrm(a, contentId);
        ROSendStrm(a, templateName);
        ROSendStrm(a, fileName);
      },
      [&](mem_reader& in) {
        in.get_string(name);
        int32_t size = 0;
        in.get_handle(&bytes, &size);
      });
  if (!ok) {
    if (bytes) m4free(bytes);
    return nullptr;
  }
  fileName = name;
  return bytes;
}

bool SessionIsInServerMode(int32_t) { return InServerModule(); }

int PopulateChatWindowOnClient(const std::string& customerCode, const std::string& title,
                               const std::string& text) {
  if (customerCode.empty()) return 1;
  const int32_t session = FindSessionFromCustCode(customerCode);
  if (session < 0) return 2;
  if (!SessionIsInServerMode(session) && !gSingleUserTelephony) return 3;
  (void)SendPopulateChatWindow(session, title, text);
  return 0;
}

void LogOtherFilesProgressIfNeeded(const std::string& fileName, int64_t& fileStamp, int64_t& mainStamp) {
  const std::string line = "cloning other files, currently at " + fileName.substr(0, 200);
  if (check_timeout(fileStamp, 10000)) LogCText(line.c_str(), kVerbSilent, "cloning.log");
  if (check_timeout(mainStamp, 60000)) LogCText(line.c_str(), kVerbSilent, nullptr);
}
