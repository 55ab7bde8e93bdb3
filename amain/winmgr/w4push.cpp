#include "winmgr/w4push.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/osfiles.h"
#include "platform/osnotify.h"
#include "base/hstring.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4servermsg.h"
#include "platform/oswindows.h"
#include "controls/w4control.h"
#include "phone/p4callqueue.h"
#include "commands/w4shell.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "phone/p4sip.h"
#include "phone/p4sysmess.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4sipwins.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// A length-byte copy of at most 255 bytes, cut before a UTF-8 character
// that would not fit whole.
void ToPString(const std::string& text, unsigned char* out) {
  size_t n = text.size() < 255 ? text.size() : 255;
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

std::string Std(const hstring& s) { return std::string(s.data() ? s.data() : "", size_t(s.length() > 0 ? s.length() : 0)); }

}  // namespace

int ReceiveDisplayImage(mem_reader& body) {
  const int32_t length = body.get_long();
  const int32_t remaining = body.length - body.pos;
  // The length comes from the peer: it is checked against the bytes the
  // message really holds before anything is allocated.
  if (!body.complete() || length < -1 || length > remaining || length > kMaxPushedImage) {
    Log("A pushed image from the server was refused: its length " + std::to_string(length) + " does not fit the " +
        std::to_string(remaining > 0 ? remaining : 0) + " bytes of the message");
    return 0;
  }
  handle_dummy_struct* image = nullptr;
  if (length > 0) {
    image = M4HandleFromMem(body.data + body.pos, length);
    body.pos += length;
    if (body.pos & 1) body.pos++;
  }
  (void)body.get_int();  // the image type is not needed to show it
  if (!body.complete()) {
    Log("A pushed image from the server was refused: the message ends early");
    m4free(image);
    return 0;
  }
  const int wn = OpenNamedView("ImageWClass", 0, nullptr, 0, Wst().frontWn, 0);
  if (WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr) {
    m4free(d->imageHandle);
    d->imageHandle = image ? CopyM4Handle(image) : nullptr;
    d->imageFlag = 1;
  }
  m4free(image);
  return wn > 0 ? wn : 0;
}

void Send_DisplayImage(m4area* body, const void* image, int32_t length, int16_t imageType) {
  if (!image || length < 0) {
    ROSendLong(body, -1);
  } else {
    ROSendLong(body, length);
    ROSendBlock(body, image, length);
  }
  ROSendInt(body, imageType);
}

uint32_t ShowUserNotification(hstring& title, hstring& text) {
  auto* payload = static_cast<NotificationData*>(std::calloc(1, sizeof(NotificationData)));
  if (payload) payload->kind = 2;
  std::string shownTitle = Std(title);
  if (shownTitle.empty()) {
    hstring standard;
    HSetStr(standard, 20920);
    shownTitle = Std(standard);
  }
  unsigned char ptitle[256], ptext[256], empty[1] = {0};
  ToPString(shownTitle, ptitle);
  ToPString(Std(text), ptext);
  return OSShowNotification(ptitle, ptext, empty, empty, payload, -1);
}

void ReceiveUserNotification(mem_reader& body) {
  hstring title, text;
  body.get_string(title);
  body.get_string(text);
  if (!body.complete()) {
    Log("A notification from the server was refused: the message is malformed");
    return;
  }
  (void)ShowUserNotification(title, text);
}

void InstallPushHooks() {
  ClientMessageHooks& h = ServerMessageHooks();
  // A call item joins the client's call queue; the windows showing the
  // queue show it again.
  h.callItem = [](mem_reader& body) { (void)DoReceiveCallItem(body); };
  gClientCallQueueChanged = [] {
    // The window table is read here slot by slot: the hook runs after
    // every read of an exchange link, and most slots are empty.
    if (!WindowTableExists()) return;
    void* const* table = gwinmgrp->windowTable;
    for (int wn = 1; wn <= 100; wn++)
      if (table[wn] && WindowCnOfType(wn, 44) >= 0) SetTablesToReload(wn);
  };
  // A peer's status or an account's registration shows in the SIP
  // proxies windows and the phone window.
  gSipStateChanged = RefreshSipWindows;
  h.displayFile = [](mem_reader& body) { (void)ReceiveDisplayImage(body); };
  // A system message from the server ("title - text") is shown as an
  // error alert.
  h.systemMessage = [](const std::string& text) {
    unsigned char line[256];
    line[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), 255));
    std::memcpy(line + 1, text.data(), line[0]);
    OSErrorStr(line);
  };
  // An alarm for a record: the script routine "AlarmMessage" shows it, a
  // position report opens in its record window.
  h.alarm = AlarmMessage;
  // The progress of an operation the server runs for this client: its
  // text goes to the trace window of a maintenance, import or export run
  // when one is open; else its texts, and its bar when the server gives a
  // position, go to the progress window that is open here.
  h.progress = [](const std::string& text, int32_t position, int32_t total, int32_t activity, int32_t sub) {
    if (!IsMainThread() || !WindowTableExists()) return;
    const WinGlobals& g = Wst();
    if (g.maintWn > 0 && WindowDesc(g.maintWn)) {
      hstring line;
      line.copy_data(text.data(), int32_t(std::min<size_t>(text.size(), 255)));
      SetWnStr(g.maintWn, "ImportStr4", line);
    } else {
      const bool withPosition = position > 0 && total > 0;
      SetProgressMessage2(activity, sub, !withPosition);
    }
    if (position > 0 && total > 0) SetProgressPos(position, total);
  };
  gOpenAlarmRecord = [](const std::string& reference) {
    hstring id;
    id.copy_data(reference.data(), int(reference.size()));
    (void)OpenRecidStrWindow(0, id, 0);
  };
  h.notification = [](const std::string& title, const std::string& text) {
    Log("Notification from the server shown: " + title.substr(0, 80));
    hstring t, x;
    t.copy_data(title.data(), int(title.size()));
    x.copy_data(text.data(), int(text.size()));
    (void)ShowUserNotification(t, x);
  };
}
