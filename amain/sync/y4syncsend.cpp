#include "sync/y4syncsend.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ossystem.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "client/m4server2server.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4cache.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "impex/i4attach.h"
#include "links/l4rlinkread.h"
#include "net/s4send.h"
#include "net/s4syncwin.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4remote.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4conflict.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncreq.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4pwhash.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4records.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kPeerServerClientType = 15;
constexpr int32_t kMailAttachmentMaxBytes = 1952;

// Whether the thread's slot is a peer server's connection.
bool ToPeerSlot() {
  const m4_slot_id slot = GetThreadSlotno();
  socket_ref socket = -1;
  int32_t session = 0, clientType = 0;
  if (SyncBatchSlotFacts(slot, &socket, &session, &clientType)) return clientType == kPeerServerClientType;
  return SlotClientType(slot) == kPeerServerClientType;
}

bool ToPeerServer() { return SyncServerSide() && ToPeerSlot(); }

// A record as it may leave this side: the user registers' password fields
// blank on a server.
void SendRecord(m4area* body, record& rec, bool versionIndependent) {
  FileDesc2* reg = rec.get_fnr();
  // Only a user register's image is copied (to blank it); others go as
  // they are.
  std::optional<record> blanked;
  if (reg && IsUserRegisterName(reg->cname) && SyncServerSide()) {
    blanked.emplace(rec);
    (void)BlankPasswordFields(*blanked);
  }
  record& out = blanked ? *blanked : rec;
  if (versionIndependent) ROVISendPost(body, out);
  else ROSendPost(body, reg, out.get_dpr());
}

// A server message to the current slot's session: at once, or behind the
// others of the open batch for its socket (sync/y4syncmsg.h).
void SendToCurrentSlot(int16_t type, m4area* body) {
  socket_ref socket = -1;
  int32_t session = 0, clientType = 0;
  if (!SyncBatchSlotFacts(GetThreadSlotno(), &socket, &session, &clientType)) {
    socket = CurSlotSocket();
    session = CurSlotSessionId();
  }
  if (!SyncSendServerMessage(socket, session, type, body))
    SyncLog("SYNC: message " + std::to_string(type) + " could not be sent to slot " +
                std::to_string(GetThreadSlotno()),
            kVerbDebug);
}

// A request to the sync server, its reply waited for. False when no usable
// reply came.
bool SendRequest(int16_t type, m4area* body) {
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  const bool ok = SendM4Message(type, body, &reply, &reader);
  (void)EndMessage(reader);
  return ok;
}

std::string Text(const record& rec, const char* name) {
  if (!SyncHasField(rec.get_fnr(), name, M4Str)) return std::string();
  hstring h;
  rec.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// The "RLinkVc" records whose field equals the identifier, in the key's
// order.
std::vector<record> LinksBy(const char* keyName, const char* field, const hstring& id) {
  std::vector<record> out;
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || !SyncHasField(links, field, M4Str)) return out;
  record r(links);
  r.set_string(field, id);
  int32_t position = -1, recid = -1;
  const std::string want(id.data() ? id.data() : "", size_t(id.length()));
  while (m4_LoopCKey(links, keyName, r.get_dpr(), 1, true, &position, &recid)) {
    if (Text(r, field) != want) break;
    out.push_back(r);
  }
  return out;
}

// A record of "Attach2Vc" sent after the record it belongs to: read again
// by "SerNr" for its sequence, sent as the server's own copy.
void SendAttachment(int company, record& attachment) {
  FileDesc2* reg = attachment.get_fnr();
  if (!reg || !SyncHasField(reg, "SerNr", M4Long)) return;
  int32_t recid = -1;
  uint64_t seq = 0;
  if (!Do_ReadFirstCKey(reg, "SerNr", attachment.get_dpr(), 0, kIxExact, &recid, nullptr, &seq,
                        ActualFileCompany(reg, GetThreadCompno())))
    return;
  attachment.set_long("SyncFlags", 0);
  attachment.set_seqnr("ServerSequence", seq);
  DoNewSendSyncPost(company, attachment, 0, kSyncTypeNormal, false, false, 0);
}

// A mail's read marks for the current mailbox.
void SendMailReads(int company, record& mail) {
  FileDesc2* reads = NameToVc(gdefsp, "MailReadVc");
  if (!reads || !SyncHasField(reads, "mailSerNr", M4Long) || !SyncHasField(reads, "mailBoxNr", M4Long) ||
      !SyncHasField(mail.get_fnr(), "SerNr", M4Long))
    return;
  const int32_t serNr = mail.get_long("SerNr"), box = GetCurMailBoxNr();
  record r(reads);
  r.set_long("mailSerNr", serNr);
  r.set_long("mailBoxNr", box);
  int32_t position = -1, recid = -1;
  uint64_t seq = 0;
  while (m4_LoopCKeyID(reads, "userCode", r.get_dpr(), 0, true, &recid, &position, &seq)) {
    if (r.get_long("mailSerNr") != serNr || r.get_long("mailBoxNr") != box) break;
    record copy = r;
    copy.set_long("SyncFlags", 0);
    copy.set_seqnr("ServerSequence", seq);
    DoNewSendSyncPost(company, copy, 0, kSyncTypeNormal, false, false, 0);
  }
}

// The attachments a record links, for a client (not a peer server).
void SendLinkedAttachments(int company, record& rec) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return;
  // The register decides first: most have no attachments to send, and
  // their records need no look-up of the attachment register.
  const bool mail = std::strcmp(reg->cname, "MailVc") == 0;
  if (!mail && std::strcmp(reg->cname, "POSButtonPictureVc") != 0) {
    int64_t images = 0;
    if (std::strcmp(reg->cname, "INVc") != 0 ||
        !M4BlockGetInt(GetThreadCompno(), "SyncOptionBlock", "SyncItemImages", &images) || images == 0)
      return;
  }
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!attach) return;
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  for (int16_t n = 1; n < 32767; n++) {
    record attachment(attach);
    record link(links);
    if (!m4_ReadRecordLink(rec, n, attachment, links ? &link : nullptr)) break;
    if (mail) {
      const bool body = links && Text(link, "Comment") == "body.html";
      const bool small = SyncHasField(attach, "FileSize", M4Long) &&
                         attachment.get_long("FileSize") <= kMailAttachmentMaxBytes;
      if (!body && !small) continue;
    }
    SendAttachment(company, attachment);
  }
}

}  // namespace

void DoNewSendSyncPost(int company, record& rec, m4sequence seq, kSyncType type, bool withFollowers,
                       bool versionIndependent, int16_t requesterCompany) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return;
  // The side and the slot's kind are asked once for the message and what
  // follows it.
  const bool server = SyncServerSide();
  const bool peer = server && ToPeerSlot();
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(versionIndependent ? requesterCompany : company));
  ROSendInt(body, type);
  ROSendCStr(body, reg->cname);
  SendRecord(body, rec, versionIndependent);
  handle_dummy_struct* file = nullptr;
  if (std::strcmp(reg->cname, "Attach2Vc") == 0) file = LocalAttachToHandle(rec, 0);
  ROSendHandle(body, file);
  if (file) m4free(file);
  if (!server) ROSendSeqnr(body, uint64_t(seq));
  if (!versionIndependent) SendRLinks(body, rec, company);
  if (server) SendToCurrentSlot(peer ? vi_smNewSyncPost : smNewSyncPost, body);
  else (void)SendRequest(mpNewSyncPost, body);
  FreeM4Area(body);
  g_rec_sent++;
  LogActionToUUID(rec, "sent mpNewSyncPost");
  SyncBatchNoteSent();
  if (withFollowers && std::strcmp(reg->cname, "MailVc") == 0) SendMailReads(company, rec);
  if (server && !peer && ServerMode()) SendLinkedAttachments(company, rec);
}

void NewSendSyncPost2(SyncRequest* request, record& rec, m4sequence seq, bool withFollowers) {
  if (!request) return;
  if (ToPeerServer())
    DoNewSendSyncPost(request->company, rec, seq, kSyncTypeNormal, withFollowers, true, request->requesterCompany);
  else
    DoNewSendSyncPost(request->company, rec, seq, kSyncTypeNormal, withFollowers, false, 0);
}

namespace {

// The link register and whether it is a local one without records, as
// last asked: kept while the same send batch is open in the same company
// and no cached sector of the database has changed or been dropped since
// (any record written meanwhile changes one), so that the records of a
// slot's visit do not each count the register again.
struct LinkRegisterState {
  uint64_t batch = 0;
  int company = 0;
  uint64_t sectors = 0;
  FileDesc2* links = nullptr;
  bool none = false;
};
LinkRegisterState g_linkState;

bool NoLinks(FileDesc2** links) {
  const uint64_t batch = SyncSendBatchSerial();
  const int company = GetThreadCompno();
  const uint64_t sectors = D4SectorChangeCount();
  LinkRegisterState& s = g_linkState;
  if (batch == 0 || s.batch != batch || s.company != company || s.sectors != sectors) {
    s.links = NameToVc(gdefsp, "RLinkVc");
    s.none = !s.links || (!IsRemoteRegister(s.links) && ViewSize(s.links) == 0);
    // Counted after the look-up: a count that drops sectors from the
    // cache still leaves the answer valid for what follows.
    s.sectors = D4SectorChangeCount();
    s.batch = batch;
    s.company = company;
  }
  *links = s.links;
  return s.none;
}

}  // namespace

void SendRLinks(m4area* body, record& rec, int company) {
  FileDesc2* links = nullptr;
  // A local link register without records has no link from or to any
  // record: the count 0 goes without the record's identifier text and the
  // two key walks.
  if (NoLinks(&links)) {
    ROSendLong(body, 0);
    return;
  }
  hstring id;
  rec.get_recid(company, id);
  std::vector<record> from = LinksBy(MainKeyName(links), "FromRecidStr", id);
  std::vector<record> to = LinksBy("ToRecKey", "ToRecidStr", id);
  ROSendLong(body, int32_t(from.size() + to.size()));
  for (record& r : from) ROSendPost(body, r.get_fnr(), r.get_dpr());
  for (record& r : to) ROSendPost(body, r.get_fnr(), r.get_dpr());
}

bool DoNewSendSyncDelPost(int company, record& history, bool versionIndependent, int requesterCompany) {
  FileDesc2* hist = history.get_fnr();
  if (!hist || !SyncHasField(hist, "ForUUID", M4UUID) || !SyncHasField(hist, "HistSeqNo", M4ULong64)) return false;
  const std::string name = Text(history, "VcName");
  m4_uuid_t id{};
  history.get_uuid("ForUUID", &id);
  const uint64_t histSeq = history.get_seqnr("HistSeqNo");
  M4Handle image = SyncHasField(hist, "OriginalImage", M4Blob) ? history.get_blob("OriginalImage") : nullptr;
  record original(NameToVc(gdefsp, name.c_str()));
  if (versionIndependent &&
      (!original.get_fnr() || !image || !UnpackStoredImage(original.get_fnr(), original.get_dpr(), image,
                                                           HandleSize(image)))) {
    // One bad history record must not stop the server: it is passed over.
    SyncLog("DoNewSendSyncDelPost couldn't unpack OriginalImage of " + name + " " + UUIDText(id) + " at " +
                std::to_string(histSeq) + ": delete not sent",
            kVerbSilent);
    return false;
  }
  const bool server = SyncServerSide();
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(versionIndependent ? requesterCompany : company));
  ROSendInt(body, kSyncTypeNormal);
  ROSendCStr(body, name.c_str());
  ROSendUUID(body, &id);
  ROSendSeqnr(body, histSeq);
  if (versionIndependent) SendRecord(body, original, true);
  else ROSendHandle(body, image);
  if (server) SendToCurrentSlot(ToPeerServer() ? vi_smNewSyncDelPost : smNewSyncDelPost, body);
  else (void)SendRequest(mpNewSyncDelPost, body);
  FreeM4Area(body);
  hstring reg;
  reg.copyc(name.c_str());
  LogActionToUUID(&id, reg, "sent mpNewSyncDelPost");
  UpdateSyncWn();
  return true;
}

void NewSendSyncBlock(int company, block& blk, m4sequence seq) {
  BlockDesc* desc = blk.get_bln();
  if (!desc) return;
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(company));
  ROSendInt(body, kSyncTypeNormal);
  ROSendSeqnr(body, uint64_t(seq));
  ROSendCStr(body, desc->cname);
  const void* data = blk.data();
  if (desc->kind == 1) {
    SendBlockData(body, desc, const_cast<void*>(data), desc->length);
  } else {
    M4Handle rows = data ? *static_cast<const M4Handle*>(data) : nullptr;
    SendBlockData(body, desc, rows, rows ? HandleSize(rows) : 0);
  }
  if (SyncServerSide()) SendToCurrentSlot(smNewSyncBlock, body);
  else (void)SendRequest(mpNewSyncBlock, body);
  FreeM4Area(body);
  UpdateSyncWn();
}

void DoNewSendSyncResult(int32_t result, int16_t company, hstring& reg, m4_uuid_t* uuid, m4sequence seq,
                         m4sequence clientSeq, record& rec, bool versionIndependent, SyncRegPos* entry) {
  const bool server = SyncServerSide();
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(result));
  ROSendInt(body, company);
  ROSendStrm(body, reg);
  m4_uuid_t none{};
  ROSendUUID(body, uuid ? uuid : &none);
  ROSendSeqnr(body, uint64_t(seq));
  if (!versionIndependent && server) ROSendSeqnr(body, uint64_t(clientSeq));
  if (result == kSyncResultConflict) SendRecord(body, rec, versionIndependent);
  if (versionIndependent) {
    if (!entry) {
      FreeM4Area(body);
      return;
    }
    SyncSendToPeer(entry->socket, int16_t(entry->linkCompany), entry->sessionId, vi_mpNewSyncPostResult, body);
  } else if (server) {
    SyncSendToSlot(GetThreadSlotno(), smNewSyncPostResult, body);
  } else {
    SyncSendRequest(mpNewSyncPostResult, body);
  }
}

void NewSendSyncInit(SyncRegPos* e) {
  if (!e) return;
  const bool serverToServer = e->serverAddress[0] != 0;
  const int32_t saved = GetMySessId();
  if (serverToServer) SetMySessId(e->sessionId);
  const m4sequence fromPos =
      SyncHasField(e->progress.get_fnr(), "SyncFromServerPos", M4ULong64) ? e->progress.get_seqnr("SyncFromServerPos") : 0;
  const m4sequence fromDelPos = SyncHasField(e->progress.get_fnr(), "SyncFromServerDelPos", M4ULong64)
                                    ? e->progress.get_seqnr("SyncFromServerDelPos")
                                    : 0;
  NewSendSyncInit2(int16_t(e->linkCompany), e->name, fromPos, fromDelPos, e->initStatus, serverToServer, e->socket,
                   int16_t(e->localCompany));
  if (serverToServer) SetMySessId(saved);
}

void NewSendSyncInit2(int16_t company, const char* name, m4sequence fromPos, m4sequence fromDelPos,
                      int32_t& status, bool serverToServer, socket_ref socket, int16_t ownCompany) {
  OsInitSync();
  SyncLog(std::string("SYNC: sending sync-init for register ") + name + " position " + std::to_string(fromPos),
          kVerbDebug);
  const bool server = SyncServerSide();
  m4area* body = NewM4Area();
  ROSendInt(body, company);
  ROSendCStr(body, name);
  ROSendSeqnr(body, uint64_t(fromPos));
  ROSendSeqnr(body, uint64_t(fromDelPos));
  if (serverToServer && server) {
    ROSendInt(body, ownCompany);
    ROSendBool(body, 0);
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    int code = 0;
    (void)SendM4Server2ServerMessage(vi_mpSyncInit, body, &reply, &reader, company, socket, &code, 10000);
    if (reply) m4free(reply);
  } else {
    if (server) M4Fatal("NewSendSyncInit while in server module", name, M4CStr);
    (void)SendRequest(mpSyncInit, body);
  }
  FreeM4Area(body);
  status = kSyncInitSent;
  SyncState().outstandingSyncInits++;
}

m4sequence WalkSyncDeletes(const char* name, m4sequence after, const std::function<bool(record&, bool)>& each,
                           bool* complete) {
  *complete = true;
  record hist("UUIDHistoryVc");
  FileDesc2* h = hist.get_fnr();
  if (!h || !SyncHasField(h, "HistSeqNo", M4ULong64)) return 0;
  hist.set_cstring("VcName", name);
  hist.set_integer("Op", 2);
  hist.set_seqnr("HistSeqNo", uint64_t(after) + 1);
  int32_t position = -1, recid = -1;
  hstring regName;
  regName.copyc(name);
  m4sequence last = 0;
  bool more = m4_LoopCKey(h, "OpSeqNo", hist.get_dpr(), 0, true, &position, &recid);
  while (more && Text(hist, "VcName") == name && hist.get_integer("Op") == 2) {
    const m4sequence histSeq = m4sequence(hist.get_seqnr("HistSeqNo"));
    last = histSeq;
    m4_uuid_t id{};
    hist.get_uuid("ForUUID", &id);
    if (!each(hist, uint64_t(ActualRecordSeqno(regName, id)) < uint64_t(histSeq))) {
      *complete = false;
      break;
    }
    more = m4_LoopCKey(h, "OpSeqNo", hist.get_dpr(), 0, true, &position, &recid);
  }
  return last;
}

m4sequence ActualRecordSeqno(const hstring& reg, const m4_uuid_t& uuid) {
  FileDesc2* desc = NameToVc(gdefsp, reg);
  if (!desc) return 0;
  record rec(desc);
  m4sequence seq = 0;
  if (!ReadByUUID(desc, uuid, rec, nullptr, &seq, ActualFileCompany(desc, GetThreadCompno()))) return 0;
  return seq;
}
