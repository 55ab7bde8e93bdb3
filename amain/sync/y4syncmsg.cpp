#include "sync/y4syncmsg.h"

#include <deque>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4outstanding.h"
#include "client/m4server2server.h"
#include "engine/d4open.h"
#include "net/s4send.h"
#include "net/s4syncwin.h"
#include "sync/y4synchelp.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

enum class Route { kSlot, kRequest, kPeer };

struct Waiting {
  Route route;
  m4_slot_id slot = -1;
  int32_t session = 0;
  socket_ref socket = -1;
  int16_t company = 0;
  int16_t type = 0;
  m4area* body = nullptr;
  // Taken as the message is queued, within the hold of the stores it
  // reports: a full disk that gave that hold up leaves nothing to report.
  D4DiskFullWatch disk;
};

std::deque<Waiting>& Outbox() {
  static auto* box = new std::deque<Waiting>();
  return *box;
}

bool g_sending = false;

// The frames gathered for one socket (SyncSendBatch).
struct Batch {
  bool open = false;
  socket_ref socket = -1;
  std::string bytes;
  uint64_t serial = 0;
  m4_slot_id slot = -1;
  int32_t session = 0;
  int32_t clientType = 0;
  bool sent = false;  // a record went out: the sync window is told at the end
};
Batch g_batch;
uint64_t g_batchSerials = 0;

void Send(const Waiting& w) {
  switch (w.route) {
    case Route::kSlot: {
      SendSyncBatch();
      if (w.slot < 0 || SlotSessionId(w.slot) != w.session) {
        SyncLog("SYNC: message " + std::to_string(w.type) + " for slot " + std::to_string(w.slot) +
                    " dropped: its session has ended",
                kVerbSilent);
        return;
      }
      if (!SendDataSV(SlotSocket(w.slot), w.body, w.type, w.session, 0, nullptr))
        SyncLog("SYNC: message " + std::to_string(w.type) + " could not be sent to slot " + std::to_string(w.slot),
                kVerbDebug);
      return;
    }
    case Route::kRequest: {
      StartMessage();
      handle_dummy_struct* reply = nullptr;
      mem_reader reader;
      (void)SendM4Message(w.type, w.body, &reply, &reader);
      (void)EndMessage(reader);
      return;
    }
    case Route::kPeer: {
      const int32_t saved = GetMySessId();
      SetMySessId(w.session);
      handle_dummy_struct* reply = nullptr;
      mem_reader reader;
      int code = 0;
      (void)SendM4Server2ServerMessage(w.type, w.body, &reply, &reader, w.company, w.socket, &code, 10000);
      if (reply) m4free(reply);
      SetMySessId(saved);
      return;
    }
  }
}

void Add(Waiting w) {
  Outbox().push_back(w);
  SendSyncOutbox();
}

}  // namespace

void SyncSendToSlot(m4_slot_id slot, int16_t type, m4area* body) {
  Waiting w;
  w.route = Route::kSlot;
  w.slot = slot;
  w.session = slot >= 0 ? SlotSessionId(slot) : 0;
  w.type = type;
  w.body = body;
  Add(w);
}

void SyncSendRequest(int16_t type, m4area* body) {
  Waiting w;
  w.route = Route::kRequest;
  w.type = type;
  w.body = body;
  Add(w);
}

void SyncSendToPeer(socket_ref socket, int16_t company, int32_t session, int16_t type, m4area* body) {
  Waiting w;
  w.route = Route::kPeer;
  w.socket = socket;
  w.company = company;
  w.session = session;
  w.type = type;
  w.body = body;
  Add(w);
}

void SendSyncOutbox() {
  // A send that waits for its reply may treat events that queue more.
  if (g_sending || SyncDatabaseHeld()) return;
  g_sending = true;
  int givenUp = 0;
  while (!Outbox().empty()) {
    Waiting w = Outbox().front();
    Outbox().pop_front();
    if (w.disk.Full()) givenUp++;
    else Send(w);
    FreeM4Area(w.body);
  }
  // The peer counts nothing of the given-up stores as delivered and sends
  // them again.
  if (givenUp > 0)
    SyncLog("SYNC: " + std::to_string(givenUp) +
                " messages reporting stores the full disk gave up were not sent; the peer sends those records again",
            kVerbSilent);
  g_sending = false;
}

int SyncOutboxSize() { return int(Outbox().size()); }

void ClearSyncOutbox() {
  for (Waiting& w : Outbox()) FreeM4Area(w.body);
  Outbox().clear();
}

SyncSendBatch::SyncSendBatch(m4_slot_id slot) {
  SendSyncBatch();
  g_batch.open = true;
  g_batch.socket = SlotSocket(slot);
  g_batch.serial = ++g_batchSerials;
  g_batch.sent = false;
  g_batch.slot = slot;
  g_batch.session = SlotSessionId(slot);
  g_batch.clientType = SlotClientType(slot);
}

SyncSendBatch::~SyncSendBatch() {
  SendSyncBatch();
  const bool sent = g_batch.sent;
  g_batch.open = false;
  g_batch.socket = -1;
  g_batch.serial = 0;
  g_batch.slot = -1;
  g_batch.sent = false;
  if (sent) UpdateSyncWn();
}

uint64_t SyncSendBatchSerial() { return g_batch.open ? g_batch.serial : 0; }

bool SyncBatchSlotFacts(m4_slot_id slot, socket_ref* socket, int32_t* session, int32_t* clientType) {
  if (!g_batch.open || g_batch.slot < 0 || g_batch.slot != slot) return false;
  *socket = g_batch.socket;
  *session = g_batch.session;
  *clientType = g_batch.clientType;
  return true;
}

void SyncBatchNoteSent() {
  if (g_batch.open) g_batch.sent = true;
  else UpdateSyncWn();
}

void SendSyncBatch() {
  if (g_batch.bytes.empty()) return;
  if (!SendData4(g_batch.bytes.data(), int64_t(g_batch.bytes.size()), g_batch.socket))
    SyncLog("SYNC: " + std::to_string(g_batch.bytes.size()) + " bytes of sync messages could not be sent to socket " +
                std::to_string(g_batch.socket),
            kVerbDebug);
  g_batch.bytes.clear();
}

bool SyncSendServerMessage(socket_ref socket, int32_t session, int16_t type, m4area* body) {
  if (!g_batch.open || g_batch.socket != socket) return SendDataSV(socket, body, type, session, 0, nullptr);
  handle_dummy_struct* frame = FrameDataSV(socket, body, type, session, 0, nullptr);
  if (!frame) return false;
  g_batch.bytes.append(reinterpret_cast<const char*>(frame), size_t(m4blocksize(frame)));
  m4free(frame);
  if (g_batch.bytes.size() >= kSyncBatchBytes) SendSyncBatch();
  return true;
}
