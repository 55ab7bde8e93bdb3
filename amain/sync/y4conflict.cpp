#include "sync/y4conflict.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "net/s4send.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4synchelp.h"
#include "users/m4sessions.h"
#include "winmgr/w4drilldown.h"

namespace {

// The main key's fields as display texts, joined by spaces.
std::string MainKeyText(const record& rec) {
  FileDesc2* reg = rec.get_fnr();
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key) return std::string();
  const FieldDesc* fields = FileFields(reg);
  std::string out;
  const KeySeg* segs = KeySegs(key);
  for (int s = 0; s < key->segCount; s++) {
    for (int n = 0; fields && n < reg->fieldCount; n++) {
      if (fields[n].fo != segs[s].segFo) continue;
      hstring text;
      rec.get_as_string(n, text);
      if (!out.empty()) out += ' ';
      out += Str(text);
      break;
    }
  }
  return out;
}

// Joins the pieces while the line stays within 255 bytes; a piece that
// would pass it, and every later one, is left out.
void LogPieces(std::initializer_list<std::string> pieces) {
  std::string line;
  for (const std::string& p : pieces) {
    if (line.size() + p.size() > 255) break;
    line += p;
  }
  SyncLog(line, kVerbDebugDetailed);
}

std::string Waiting() {
  const socket_ref socket = CurSlotSocket();
  return std::to_string(socket >= 0 ? SendListSize(socket, true) : 0);
}

// The mail rule on a server: the client only appended to "Math".
int32_t MailOnServer(record& local, record& remote, kSyncResultAction* action) {
  FileDesc2* reg = local.get_fnr();
  if (!SyncHasField(reg, "ServerSeqno", M4ULong64)) return kSyncResultConflict;
  record old(reg);
  if (!GetOldRecord(remote, old, m4sequence(remote.get_seqnr("ServerSeqno")))) return kSyncResultConflict;
  hstring was, now, mine;
  old.get_textfield("Math", was);
  remote.get_textfield("Math", now);
  local.get_textfield("Math", mine);
  const int32_t common = std::min(was.length(), now.length());
  if (common > 0 && std::memcmp(was.data(), now.data(), size_t(common)) != 0) {
    *action = kSyncActionIgnore;
    return kSyncResultConflict;
  }
  hstring added;
  if (now.length() > was.length()) added.copy_data(now.data() + was.length(), now.length() - was.length());
  record merged = local;
  hstring text = mine + added;
  merged.set_textfield("Math", text);
  remote = merged;
  *action = kSyncActionUpdate;
  return kSyncResultAccepted;
}

}  // namespace

int32_t AutoResolveConflict(record& local, record& remote, kSyncOp op, kSyncResultAction* action,
                            unsigned char from_client) {
  FileDesc2* reg = local.get_fnr();
  if (!reg) return kSyncResultConflict;
  if (std::strcmp(reg->cname, "MailVc") == 0) {
    if (from_client) return MailOnServer(local, remote, action);
    *action = kSyncActionIgnore;
    const int32_t flags = SyncHasField(reg, "SyncFlags", M4Long) ? local.get_long("SyncFlags") : 0;
    return (flags & (kSyncFlagChanged | kSyncFlagSent)) == 0 ? kSyncResultConflict : kSyncResultAccepted;
  }
  CheckThatFideIsOpen(reg);
  const int32_t answer = CallQslFAFunc(reg, kHookRecordAutoresolveConflict, local.get_dpr(), remote.get_dpr(),
                                       from_client, int(op), 1);
  if (answer != 0) return answer;
  switch (op) {
    case kSyncOpInsert: *action = kSyncActionInsert; break;
    case kSyncOpUpdate: *action = kSyncActionUpdate; break;
    case kSyncOpDelete: *action = kSyncActionDelete; break;
  }
  return kSyncResultAccepted;
}

void ResolveConflict(record& local, record& remote) {
  FileDesc2* reg = local.get_fnr();
  m4_uuid_t id{};
  if (reg && SyncHasField(reg, "UUID", M4UUID)) local.get_uuid("UUID", &id);
  SyncLog(std::string("SYNC: conflict in ") + (reg ? reg->cname : "?") + " " + UUIDText(id) +
              ": changed on both sides, each keeps its own copy until it is resolved",
          kVerbSilent);
  // A program that runs unattended (a server following another server, a
  // gateway, a script run) has no one to ask: the conflict stays held in
  // the positions and the log, and no window opens.
  if (UnattendedRun()) return;
  record conflict("ResolveConflictVc");
  if (!conflict.get_fnr() || !FillRecordDiffRows(local, remote, conflict)) {
    SyncLog("SYNC: no conflict window: \"ResolveConflictVc\" is not declared", kVerbSilent);
    return;
  }
  if (SyncHasField(conflict.get_fnr(), "Vc", M4Str) && local.get_fnr())
    conflict.set_cstring("Vc", local.get_fnr()->cname);
  (void)OpenNamedView("ResolveConflictDClass", 0, conflict.get_dpr(), 0, 0, 0);
}

void LogActionToUUID(record& rec, const char* text) {
  if (!DebugAutosync()) return;
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return;
  m4_uuid_t id{};
  if (SyncHasField(reg, "UUID", M4UUID)) rec.get_uuid("UUID", &id);
  const uint64_t seq = SyncHasField(reg, "ServerSequence", M4ULong64) ? rec.get_seqnr("ServerSequence") : 0;
  LogPieces({std::string(reg->cname) + " server sequence: " + std::to_string(seq) + " main key: \"" +
                 MainKeyText(rec) + "\"",
             " --- " + UUIDText(id), " --- " + std::string(text ? text : ""), " --- " + Waiting()});
}

void LogActionToUUID(m4_uuid_t* uuid, hstring& reg, const char* text) {
  if (!DebugAutosync() || !uuid) return;
  LogPieces({Str(reg), " --- " + UUIDText(*uuid), " --- " + std::string(text ? text : ""), " --- " + Waiting()});
}
