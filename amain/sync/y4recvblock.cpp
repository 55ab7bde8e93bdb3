// Receiving one synchronised settings block (see sync/y4syncrecv.h).
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4record.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "records/m4blocks.h"
#include "records/m4dbseams.h"
#include "records/m4record.h"
#include "net/s4profilecount.h"
#include "sync/y4autosync.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncrecv.h"
#include "sync/y4syncresult.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void NewReceiveSyncBlock(mem_reader& in, unsigned char from_client) {
  const bool fromClient = from_client != 0;
  SyncReceiveEnd ending;
  SyncCompanyScope companyScope;
  SyncingScope syncing;
  SyncHoldScope hold;
  const int16_t company = in.get_int();
  companyScope.Switch(company != 0 ? company : 1);
  const uint16_t type = uint16_t(in.get_int());
  const m4sequence seq = m4sequence(in.get_seqnr());
  hstring name;
  in.get_string(name);
  const std::string text(name.data() ? name.data() : "", size_t(std::max(0, name.length())));
  BlockDesc* desc = in.complete() ? NameToBlock(name) : nullptr;
  if (!desc) {
    if (in.complete()) SyncRefused(text.c_str(), company, "names no block");
    else SyncDropped(in, text.c_str(), "block");
    return;
  }
  handle_dummy_struct* data = nullptr;
  int size = 0;
  (void)in.get_bln(desc, &data, &size);
  block received(desc, nullptr, data);
  if (!in.complete()) {
    SyncDropped(in, desc->cname, "block");
    return;
  }
  if (!SyncMayApplyBlock(desc, company, fromClient)) return;
  const bool fixed = desc->kind == 1;
  const bool withFields =
      fixed && SyncBlockHasField(desc, "ServerSequence", M4ULong64) && SyncBlockHasField(desc, "SyncFlags", M4Long);

  bool store = true;
  if (fromClient) {
    m4sequence base = seq;
    if (fixed) {
      base = withFields ? m4sequence(received.get_seqnr("ServerSequence")) : 0;
      if (withFields) {
        received.set_seqnr("ServerSequence", 0);
        received.set_long("SyncFlags", 0);
      }
    } else if (HBlockSyncData* d = GetHBlockSyncData(desc, company)) {
      d->seq = 0;
      d->flags = 0;
    }
    const m4sequence stored = D4BlockGetSequence(desc, company);
    if (base == stored) store = true;
    else if (type > 2) store = false;
    else store = uint64_t(base) < uint64_t(stored);
    if (!store && SyncFirstTimeFor("block:" + text + ":" + std::to_string(company)))
      SyncLog("SYNC: block ignored: " + text + " of company " + std::to_string(company) + ", its base " +
                  std::to_string(base) + " is newer than the stored " + std::to_string(stored),
              kVerbDebugDetailed);
  }
  if (!store) return;
  void* image = received.updatable_data();
  int16_t status = 0;
  if (fixed) {
    status = m4_BlockUpdate(desc, image, desc->length, false);
  } else {
    M4Handle rows = *static_cast<M4Handle*>(image);
    status = m4_BlockUpdate(desc, rows, rows ? HandleSize(rows) : 0, false);
  }
  if (status != 0) {
    SyncLog("SYNC: block " + text + " of company " + std::to_string(company) + " was not stored (" +
                std::to_string(status) + ")",
            kVerbSilent);
    return;
  }
  if (fromClient) {
    m4area* body = NewM4Area();
    ROSendInt(body, kSyncResultAccepted);
    ROSendInt(body, company);
    ROSendStrm(body, name);
    ROSendSeqnr(body, uint64_t(D4BlockGetSequence(desc, company)));
    SyncSendToSlot(GetThreadSlotno(), smNewSyncBlockResult, body);
    return;
  }
  m4sequence now = 0;
  if (fixed) now = withFields ? m4sequence(received.get_seqnr("ServerSequence")) : 0;
  else if (HBlockSyncData* d = GetHBlockSyncData(desc, company)) now = d->seq;
  SyncState().lastServerSequence = uint64_t(now);
  MarkSequenceOKBlock(desc, now, 1, company);
  SyncState().lastRegister = text;
  SyncState().recordsReceived++;
    CountProfileSyncRecord();
}
