// Receiving one synchronised delete (see sync/y4syncrecv.h).
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "engine/d4record.h"
#include "engine/d4types.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "net/s4profilecount.h"
#include "sync/y4autosync.h"
#include "sync/y4conflict.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncrecv.h"
#include "sync/y4syncresult.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void NewReceiveSyncDelPost(mem_reader& in, unsigned char from_client) {
  const bool fromClient = from_client != 0;
  if (!fromClient && SyncServerSide()) {
    g_rec_ign_del++;
    return;
  }
  SyncReceiveEnd ending;
  SyncCompanyScope companyScope;
  SyncingScope syncing;
  SyncHoldScope hold;
  int32_t recid = -1;
  const int16_t company = in.get_int();
  if (company > 0) companyScope.Switch(company);
  const int16_t type = in.get_int();
  hstring name;
  in.get_string(name);
  m4_uuid_t id{};
  in.read(id.bytes, 20);
  const m4sequence histSeq = m4sequence(in.get_seqnr());
  FileDesc2* reg = SyncGuardRegister(name, company, in, "delete");
  if (!reg) return;
  // Whether an image follows (FF FF FF FF or 0: none).
  mem_reader peek = in;
  const int32_t imageLength = peek.get_long();
  const bool hasImage = imageLength != 0 && imageLength != -1;
  record image(reg);
  const bool unpacked = in.get_post(reg, image.get_dpr(), 1);
  if (!in.complete() || !unpacked) {
    if (!unpacked)
      SyncLog(std::string("SYNC. WARNING: receive sync del. post, corrupt record for register ") + reg->cname,
              kVerbSilent);
    SyncDropped(in, reg->cname, "delete");
    return;
  }
  if (UUIDIsZero(id)) {
    SyncRefused(reg->cname, company, "delete without identifier");
    return;
  }
  if (hasImage) {
    m4_uuid_t imageId{};
    image.get_uuid("UUID", &imageId);
    if (std::memcmp(imageId.bytes, id.bytes, 20) != 0) {
      SyncRefused(reg->cname, company, "the deleted record's image is of another identifier");
      return;
    }
  } else {
    image.set_uuid("UUID", &id);
  }
  if (!SyncMayApplyRecord(reg, company, fromClient)) return;
  LogActionToUUID(image, fromClient ? "got from client for del-sync" : "got from server for del-sync");

  record local(reg);
  m4sequence localSeq = 0;
  const bool found = ReadByUUID(reg, id, local, &recid, &localSeq, ActualFileCompany(reg, GetThreadCompno()));
  kSyncResultAction action = kSyncActionIgnore;
  int32_t result = kSyncResultAccepted;
  auto rule = [&] { result = AutoResolveConflict(local, image, kSyncOpDelete, &action, from_client); };
  if (!found) {
    LogActionToUUID(image, "record not existing, and deleted by peer");
  } else if (fromClient) {
    LogActionToUUID(image, "uuid exists, checking");
    const m4sequence inSeq = m4sequence(image.get_seqnr("ServerSequence"));
    image.set_seqnr("ServerSequence", 0);
    image.set_long("SyncFlags", 0);
    if (inSeq == localSeq) {
      LogActionToUUID(image, "only client has updated record, proceeding");
      action = kSyncActionDelete;
    } else if (uint64_t(inSeq) < uint64_t(localSeq)) {
      LogActionToUUID(image, "record updated on both client and server ...");
      if (type == kSyncTypeForce || type == kSyncTypeResend) {
        LogActionToUUID(image, "record deleted in client and updated in server, delete forced");
        action = kSyncActionDelete;
      } else {
        if (type == kSyncTypeNormal)
          LogActionToUUID(image, "record deleted in client and updated in server, must resolve");
        rule();
      }
    } else {
      LogActionToUUID(image, "client has record that has been forgotten by server ... (backup has been restored?)");
      rule();
    }
  } else {
    LogActionToUUID(image, "uuid exists, checking");
    if ((local.get_long("SyncFlags") & (kSyncFlagChanged | kSyncFlagSent | kSyncFlagConflict)) == 0) {
      action = kSyncActionDelete;
    } else {
      LogActionToUUID(image, "server deleted record that has changed in client, client must resolve");
      // The trace goes to the log only: the person learns of the conflict
      // from the conflict window, and a modal error would hold the sync up.
      M4Trace("resolve conflict should have been called", UUIDText(id).c_str(), M4CStr, 0);
      rule();
    }
  }
  LogActionToUUID(image, "finished receive processing");

  if (fromClient && recid >= 0) {
    // The result carries the record's last sequence, read before it goes.
    m4area* body = NewM4Area();
    ROSendInt(body, int16_t(result));
    ROSendInt(body, company);
    ROSendStrm(body, name);
    ROSendUUID(body, &id);
    ROSendSeqnr(body, uint64_t(D4RecordGetSequence(reg, recid)));
    SyncSendToSlot(GetThreadSlotno(), smNewSyncDelPostResult, body);
  }
  if (action == kSyncActionDelete && found) m4_DeletePost(reg, local.get_dpr());
  if (fromClient) return;
  const unsigned char serverToServer = SyncServerSide() ? 1 : 0;
  SyncState().lastServerSequence = image.get_seqnr("ServerSequence");
  if (result == kSyncResultAccepted) {
    MarkDelSequenceOK(reg, histSeq, serverToServer);
    if (std::strcmp(reg->cname, "MailReadVc") != 0) SyncState().lastRegister = reg->cname;
    SyncState().recordsReceived++;
    CountProfileSyncRecord();
  } else if (result == kSyncResultConflict) {
    MarkDelSequence(reg, histSeq, kSyncResultConflict, serverToServer);
    ResolveConflict(local, image);
  }
}
