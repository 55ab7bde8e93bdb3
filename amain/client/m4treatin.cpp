#include "client/m4treatin.h"

#include <cstdio>
#include <cstring>

#include "base/m4alloc.h"
#include "client/m4outstanding.h"
#include "client/m4servermsg.h"
#include "files/f4log.h"
#include "net/s4received.h"
#include "net/s4roundtrip.h"
#include "net/s4socket.h"
#include "values/m4pack.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reportobj.h"
#include "wire/c4reqheader.h"

namespace {

void TreatFrame(socket_ref socket, const unsigned char* frame, int size);

// A frame from a server connection: the caller frees the block after the
// call, so a frame that travels plain is read where it lies and one whose
// body was stored as it is (the packed form's stored variant) is made
// plain in place; only a frame packed in full is unpacked into a copy.
void TreatServerFrame(socket_ref socket, void* data, int length, TimingData*) {
  const SlotView view = ViewSlot(socket);
  if (length < kPackClearBytes) {
    TreatInClientMessage(socket, data, length);
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const int16_t frameType = int16_t((bytes[6] << 8) | bytes[7]);
  const bool unpacked =
      frameType == smReply && OldPathTypeInFlight() != 0 && ReplyIsUnencrypted(OldPathTypeInFlight(), true, false);
  if (view.packType != 1 || unpacked) {
    TreatFrame(socket, bytes, length);
    return;
  }
  if (length <= kPackMaxReceivedPacked) {
    if (unsigned char* plain = UnstoreFrameInPlace(data, length)) {
      TreatFrame(socket, plain, length - 4);
      return;
    }
  }
  TreatInClientMessage(socket, data, length);
}

// The client's requests waiting on a closed connection fail, then its
// hook runs.
void ConnectionClosed(socket_ref socket) {
  FailRequestsOnSocket(socket, "the connection closed");
  if (ServerMessageHooks().connectionClosed) ServerMessageHooks().connectionClosed(socket);
}

}  // namespace

void TreatInClientMessage(socket_ref socket, const void* data, int length) {
  const SlotView view = ViewSlot(socket);
  if (length < kPackClearBytes) {
    DropFrameAndClose(socket, "a server frame under 20 bytes");
    FailRequestsOnSocket(socket, "a broken frame");
    return;
  }
  // The reply of the old path's request in flight may travel unpacked;
  // the frame type in the clear bytes says whether this is that reply.
  const int16_t frameType =
      int16_t((static_cast<const unsigned char*>(data)[6] << 8) | static_cast<const unsigned char*>(data)[7]);
  const bool unpacked = frameType == smReply && OldPathTypeInFlight() != 0 &&
                        ReplyIsUnencrypted(OldPathTypeInFlight(), true, false);
  handle_dummy_struct* frame = UnpackReceivedFrame(data, length, view.packType, view.key, unpacked);
  if (!frame) {
    DropFrameAndClose(socket, "a server frame that does not unpack");
    FailRequestsOnSocket(socket, "a frame that does not unpack");
    return;
  }
  TreatFrame(socket, reinterpret_cast<const unsigned char*>(frame), m4blocksize(frame));
  m4free(frame);
}

namespace {

// Treats one plain frame of size bytes (its length field already checked
// against size by the head's reader); the bytes stay the caller's.
void TreatFrame(socket_ref socket, const unsigned char* frame, int size) {
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame, size, &head)) {
    DropFrameAndClose(socket, "a server frame with a broken head");
    FailRequestsOnSocket(socket, "a broken frame");
    return;
  }
  mem_reader in;
  in.set(frame, size, head.bodyOffset);
  if (head.timing.counter[3] >= 0 && (head.type == smReply || head.type == smNewReply)) SetPendingTiming(head.timing);
  switch (head.type) {
    case smAsyncReply:
      DoAsyncReply(in);
      break;
    case smNewReply: {
      const int32_t id = in.get_long();
      if (!in.complete()) {
        DropFrameAndClose(socket, "a reply without its id");
        FailRequestsOnSocket(socket, "a broken frame");
        return;
      }
      // A reply whose request is gone (timed out) is dropped.
      (void)m4message::add_reply(id, in);
      break;
    }
    case smReply:
      // The reply of the old synchronous path, for the sender waiting in
      // its reply slot (dropped, logged, when none waits).
      StoreOldPathReply(frame + in.pos, size - in.pos);
      break;
    case smRepObj:
    case smRepObjLast:
      GotRepObj(socket, head.first, head.second, frame + in.pos, size - in.pos, head.type);
      break;
    default:
      if (IsServerPushType(head.type)) {
        // Pushes the main thread cannot treat inside its own request are
        // kept and offered again from the idle tick.
        bool resultFlag = true;
        (void)TreatServerPush(socket, head.type, in, frame, size, &resultFlag);
        break;
      }
      if (std::strcmp(SmToCstr(head.type), "smReply") == 0) {
        char why[80];
        std::snprintf(why, sizeof why, "an unknown server message type %d", int(head.type));
        DropFrameAndClose(socket, why);
        FailRequestsOnSocket(socket, "an unknown server message");
        return;
      }
      {
        char line[120];
        std::snprintf(line, sizeof line, "Server message %s is not treated by this program: dropped",
                      SmToCstr(head.type));
        LogCText(line, kVerbDebug, nullptr);
      }
      break;
  }
}

}  // namespace

void InstallClientReception() {
  SetReceivedHandler(s_server, TreatServerFrame);
  // A server following another server's register talks to it as its
  // client on a connection of this kind.
  SetReceivedHandler(s_sync_poll, TreatServerFrame);
  AddDisconnectHandler(ConnectionClosed);
}
