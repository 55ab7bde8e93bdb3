// Receiving one synchronised record (see sync/y4syncrecv.h).
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "net/s4syncwin.h"
#include "records/m4companies.h"
#include "records/m4compare.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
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
#include "sync/y4syncsend.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"

namespace {

constexpr int kFromServer = 1;

// The company of a message that names none: the first with a session at
// its server, else 2.
int CompanyWithSession() {
  for (int c = 1; c <= 200 && c <= NumberOfCompanies(); c++)
    if (const CompanyEntry* e = UsedCompanyEntryOf(c); e && e->serverSession > 0) return c;
  return 2;
}

// A client keeps its own stored password fields of a user record.
void KeepOwnPasswordFields(FileDesc2* reg, record& local, record& incoming) {
  hashed_password hp;
  if (std::strcmp(reg->cname, "UserVc") == 0) {
    GetPwHashFromUser(local, hp);
    (void)SetPwHashInUser(hp, incoming);
  } else if (std::strcmp(reg->cname, "GlobalUserVc") == 0) {
    GetPwHashFromGlobalUser(local, hp);
    (void)SetPwHashInGlobalUser(hp, incoming);
  }
}

// The records compare equal; on a server the local record's sync fields do
// not count (the incoming record's were cleared).
bool SameRecords(FileDesc2* reg, record& incoming, record& local, bool fromClient) {
  if (!fromClient) return SyncCompPosts(reg, incoming.get_dpr(), local.get_dpr(), -2, false);
  const uint64_t seq = local.get_seqnr("ServerSequence");
  const int32_t flags = local.get_long("SyncFlags");
  local.set_seqnr("ServerSequence", 0);
  local.set_long("SyncFlags", 0);
  const bool same = SyncCompPosts(reg, incoming.get_dpr(), local.get_dpr(), -2, true);
  local.set_seqnr("ServerSequence", seq);
  local.set_long("SyncFlags", flags);
  return same;
}

// Whether the two records are equal but for their sync fields (and the
// fields the register's hook protects).
bool SameBesideSyncFields(FileDesc2* reg, const record& incoming, const record& local) {
  record a = incoming, b = local;
  for (record* r : {&a, &b}) {
    r->set_seqnr("ServerSequence", 0);
    r->set_long("SyncFlags", 0);
  }
  return SyncCompPosts(reg, a.get_dpr(), b.get_dpr(), -2, false);
}

// The record's marks of a local change, sent change and conflict cleared;
// only the sync fields change, so the record keeps its sequence and does
// not look changed to those who follow this server.
void ClearChangeMarks(FileDesc2* reg, record& local, int32_t recid, int storage) {
  record changed = local;
  changed.set_long("SyncFlags",
                   local.get_long("SyncFlags") & ~(kSyncFlagChanged | kSyncFlagSent | kSyncFlagConflict));
  bool& keep = D4E().syncResultApplying;
  const bool saved = keep;
  keep = true;
  int32_t id = recid;
  if (!m4_UpdatePost2(reg, changed.get_dpr(), local.get_dpr(), &id, int16_t(storage)))
    SyncLog(std::string("SYNC: the sync marks of a ") + reg->cname + " record could not be cleared", kVerbSilent);
  keep = saved;
}

// The record's links made as the message lists them.
void ApplyLinks(FileDesc2* reg, record& rec, int company, std::vector<record>& links) {
  std::vector<hstring> keep;
  for (record& link : links) {
    FileDesc2* lreg = link.get_fnr();
    if (!lreg) continue;
    hstring to;
    if (SyncHasField(lreg, "ToRecidStr", M4Str)) link.get_string("ToRecidStr", to);
    keep.push_back(to);
    record probe = link;
    if (!m4_ReadFirstLPMain(lreg, probe.get_dpr(), 0, kIxExact, nullptr, nullptr))
      (void)RecordInsert(lreg, link.get_dpr());
  }
  RemoveFromRLinks(reg, rec.get_dpr(), company, keep);
}

}  // namespace

// Whether this side deleted the record of this identifier (a delete entry
// of the register in "UUIDHistoryVc").
static bool DeletedHere(FileDesc2* reg, const m4_uuid_t& id) {
  record hist("UUIDHistoryVc");
  FileDesc2* h = hist.get_fnr();
  if (!h || !SyncHasField(h, "ForUUID", M4UUID) || !SyncHasField(h, "HistSeqNo", M4ULong64)) return false;
  hist.set_uuid("ForUUID", &id);
  hist.set_seqnr("HistSeqNo", 0);
  int32_t position = -1, recid = -1;
  bool more = m4_LoopCKey(h, "ForUUID", hist.get_dpr(), 0, true, &position, &recid);
  while (more) {
    m4_uuid_t got{};
    hist.get_uuid("ForUUID", &got);
    if (std::memcmp(got.bytes, id.bytes, sizeof got.bytes) != 0) return false;
    char name[64] = {};
    hist.get_cstring("VcName", name);
    if (hist.get_integer("Op") == 2 && std::strcmp(name, reg->cname) == 0) return true;
    more = m4_LoopCKey(h, "ForUUID", hist.get_dpr(), 0, true, &position, &recid);
  }
  return false;
}

void NewReceiveSyncPost(mem_reader& in, unsigned char from_client) {
  const bool fromClient = from_client != 0;
  // Destroyed last: the result leaves once the hold below is committed.
  SyncReceiveEnd ending;
  SyncCompanyScope companyScope;
  SyncingScope syncing;
  SyncHoldScope hold;

  const int16_t company = in.get_int();
  companyScope.Switch(company != 0 ? company : CompanyWithSession());
  const int16_t type = in.get_int();
  hstring name;
  in.get_string(name);
  FileDesc2* reg = SyncGuardRegister(name, company, in, "record");
  if (!reg) return;
  const int storage = ActualFileCompany(reg, company);
  record incoming(reg), local(reg);
  const bool versionIndependent = !fromClient && SyncServerSide();
  if (versionIndependent) (void)in.get_vipost(reg, incoming.get_dpr(), 1);
  else (void)in.get_post(reg, incoming.get_dpr(), 1);
  handle_dummy_struct* file = nullptr;
  int32_t fileSize = 0;
  in.get_handle(&file, &fileSize);
  struct FileOwner {
    handle_dummy_struct*& h;
    ~FileOwner() {
      if (h) m4free(h);
    }
  } fileOwner{file};
  const m4sequence clientSeq = fromClient ? m4sequence(in.get_seqnr()) : 0;
  // The links are read before anything is stored, so that a message that
  // does not read whole changes nothing.
  std::vector<record> links;
  bool withLinks = false;
  if (!versionIndependent) {
    const int32_t count = in.get_long();
    FileDesc2* linkReg = NameToVc(gdefsp, "RLinkVc");
    if (count >= 0 && count <= kMaxSyncLinks && linkReg) {
      withLinks = true;
      for (int32_t i = 0; i < count && !in.failed; i++) {
        links.emplace_back(linkReg);
        (void)in.get_post(linkReg, links.back().get_dpr(), 1);
      }
    }
  }
  if (!in.complete()) {
    SyncDropped(in, reg->cname, "record");
    return;
  }
  if (!SyncMayApplyRecord(reg, company, fromClient)) return;
  m4_uuid_t id{};
  incoming.get_uuid("UUID", &id);
  if (UUIDIsZero(id)) {
    SyncRefused(reg->cname, company, "record without identifier");
    return;
  }
  LogActionToUUID(incoming, fromClient ? "got from client for sync" : "got from server for sync");

  int32_t recid = -1;
  m4sequence localSeq = 0;
  const bool found = ReadByUUID(reg, id, local, &recid, &localSeq, ActualFileCompany(reg, GetThreadCompno()));
  kSyncResultAction action = kSyncActionIgnore;
  int32_t result = kSyncResultAccepted;
  bool settled = false;  // the local change marks are cleared below
  auto rule = [&] { result = AutoResolveConflict(local, incoming, kSyncOpUpdate, &action, from_client); };
  if (!found) {
    if (!fromClient && type == kSyncTypeNormal && DeletedHere(reg, id)) {
      // The server's copy of a record deleted here since (an echo of what
      // was sent, or a change that crossed the delete): inserting it again
      // would bring the record back, and its newer sequence would then
      // hold back the delete that still has to reach the server.
      LogActionToUUID(incoming, "record deleted here, the server's copy is not inserted again");
      action = kSyncActionIgnore;
    } else if (RecordExists(reg, incoming.get_dpr())) {
      LogActionToUUID(incoming, "record with same main key already exists, ignoring");
      if (SyncFirstTimeFor("clash:" + UUIDText(id)))
        SyncLog(std::string("SYNC: main key clash in ") + reg->cname + ": " + UUIDText(id) +
                    " ignored, another record has its main key",
                kVerbDebugDetailed);
      action = kSyncActionIgnore;
    } else {
      LogActionToUUID(incoming, "new record, inserting");
      action = kSyncActionInsert;
    }
  } else if (fromClient) {
    LogActionToUUID(incoming, "uuid already exists, checking");
    const m4sequence inSeq = m4sequence(incoming.get_seqnr("ServerSequence"));
    incoming.set_seqnr("ServerSequence", 0);
    incoming.set_long("SyncFlags", 0);
    if (inSeq == localSeq) {
      LogActionToUUID(incoming, "only client has updated record, proceeding");
      action = kSyncActionUpdate;
    } else if (uint64_t(inSeq) < uint64_t(localSeq)) {
      LogActionToUUID(incoming, "record updated on both client and server ...");
      if (type == kSyncTypeForce || type == kSyncTypeResend) {
        LogActionToUUID(incoming, "record in client and server are different, client forces update");
        action = kSyncActionUpdate;
      } else if (type == kSyncTypeNormal) {
        if (SameRecords(reg, incoming, local, true)) {
          LogActionToUUID(incoming, "record in client and server are identical");
          action = kSyncActionIdentical;
        } else {
          LogActionToUUID(incoming, "record in client and server are different, client must resolve");
          action = kSyncActionIgnore;
          rule();
        }
      } else {
        action = kSyncActionIgnore;
        rule();
      }
    } else {
      LogActionToUUID(incoming, "client has record that has been forgotten by server ... (backup has been restored?)");
      action = kSyncActionIgnore;
    }
  } else {
    LogActionToUUID(incoming, "uuid already exists, checking");
    const int32_t pending = local.get_long("SyncFlags") & (kSyncFlagChanged | kSyncFlagSent | kSyncFlagConflict);
    if (pending == 0) {
      action = SameRecords(reg, incoming, local, false) ? kSyncActionIdentical : kSyncActionUpdate;
    } else if (SyncServerSide() && SameBesideSyncFields(reg, incoming, local)) {
      // A server never sends its own changes, so its marks of local changes
      // stay; the peer's copy equal to ours (our own record come back, or
      // the same change made on both) is no conflict, and the marks go.
      LogActionToUUID(incoming, "the peer server has the same record, nothing to resolve");
      action = kSyncActionIdentical;
      settled = true;
    } else if (reg->syncDirection == kSyncServerToClient) {
      LogActionToUUID(incoming, "both sides have updated a server->client record, using server's copy");
      action = kSyncActionUpdate;
    } else {
      LogActionToUUID(incoming, "record in client and server are different, client must resolve");
      // The trace goes to the log only: the person learns of the conflict
      // from the conflict window, and a modal error would hold the sync up.
      M4Trace("resolve conflict should have been called", UUIDText(id).c_str(), M4CStr, 0);
      action = kSyncActionIgnore;
      rule();
    }
  }
  LogActionToUUID(incoming, "finished receive action determination");

  if (action == kSyncActionIgnore) {
    g_rec_nul++;
  } else {
    CheckThatFideIsOpen(reg);
    const int32_t agreed = CallQslFAFunc(reg, fromClient ? kHookRecordSyncServer : kHookRecordSyncClient,
                                         incoming.get_dpr(), local.get_dpr(), 0, 0, 1);
    if ((agreed & 0xFF) == 0) {
      action = kSyncActionIgnore;
      g_rec_nul++;
    }
  }
  bool stored = false;
  switch (action) {
    case kSyncActionIdentical:
      g_rec_equal++;
      stored = true;
      if (settled) ClearChangeMarks(reg, local, recid, storage);
      break;
    case kSyncActionInsert: {
      int32_t id2 = -1;
      if (!m4_InsertPost2(reg, incoming.get_dpr(), &id2, false, storage) || id2 < 0) {
        LogActionToUUID(incoming, "new record, insert failed");
        SyncLog(std::string("SYNC: ") + reg->cname + " " + UUIDText(id) + ": new record, insert failed", kVerbSilent);
        id2 = -1;
      }
      recid = id2;
      g_rec_received++;
      stored = recid >= 0;
      break;
    }
    case kSyncActionUpdate:
      SyncCopyProtectedFields(reg, local.get_dpr(), incoming.get_dpr());
      if (!fromClient && IsUserRegisterName(reg->cname)) KeepOwnPasswordFields(reg, local, incoming);
      if (!m4_UpdatePost(reg, local.get_dpr(), incoming.get_dpr(), storage))
        SyncLog(std::string("SYNC: ") + reg->cname + " " + UUIDText(id) + ": the update was not stored",
                kVerbSilent);
      g_rec_updated++;
      stored = true;
      break;
    default:
      break;
  }
  if (stored) {
    if (file && fileSize > 0 && std::strcmp(reg->cname, "Attach2Vc") == 0) {
      // The file is named by the record's identifier, never by a field the
      // peer filled.
      hstring attachName;
      GetAttachName(incoming, attachName);
      if (attachName.length() > 0 &&
          LocalHandle2File(file, std::string(attachName.data(), size_t(attachName.length())), true) < 0)
        SyncLog(std::string("SYNC: the attachment file of ") + UUIDText(id) + " could not be written", kVerbSilent);
    }
    if (withLinks) ApplyLinks(reg, incoming, company, links);
    CallQslFAFunc(reg, fromClient ? kHookRecordSyncServerAfter : kHookRecordSyncClientAfter, incoming.get_dpr(),
                  local.get_dpr(), 0, 0, 1);
  }

  if (fromClient) {
    if (recid >= 0) {
      const m4sequence now = D4RecordGetSequence(reg, recid);
      DoNewSendSyncResult(result, company, name, &id, now, clientSeq, local, false, nullptr);
    }
    return;
  }
  const m4sequence serverSeq = m4sequence(incoming.get_seqnr("ServerSequence"));
  const unsigned char serverToServer = SyncServerSide() ? 1 : 0;
  if (serverToServer) {
    SyncRegPos* entry = nullptr;
    for (auto& e : SyncList().regs)
      if (std::strcmp(e->name, reg->cname) == 0 && e->localCompany == company) entry = e.get();
    if (entry) {
      hstring regName;
      regName.copyc(reg->cname);
      DoNewSendSyncResult(result, int16_t(entry->linkCompany), regName, &id, serverSeq, 0, incoming, true, entry);
    }
  } else {
    DoNewSendSyncResult(result, company, name, &id, serverSeq, 0, incoming, false, nullptr);
  }
  SyncState().lastServerSequence = uint64_t(serverSeq);
  if (result == kSyncResultAccepted) {
    MarkSequenceOK(reg, serverSeq, kFromServer, company, serverToServer);
    if (std::strcmp(reg->cname, "MailReadVc") != 0) SyncState().lastRegister = reg->cname;
    SyncState().recordsReceived++;
    CountProfileSyncRecord();
  } else if (result == kSyncResultConflict) {
    MarkSequence(reg, serverSeq, kSyncResultConflict, kFromServer, company, serverToServer);
    ResolveConflict(local, incoming);
  }
}
