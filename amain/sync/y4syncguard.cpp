#include "sync/y4syncguard.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "net/s4os.h"
#include "records/m4blocks.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4synchelp.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "wire/c4memreader.h"

namespace {

std::string SlotText() {
  const m4_slot_id slot = GetThreadSlotno();
  std::string text = "slot " + std::to_string(slot);
  if (slot >= 0) {
    char peer[64] = {0};
    SocketPeerName(SlotSocket(slot), peer);
    text += std::string(", peer ") + (peer[0] ? peer : "-");
  }
  return text;
}

// The access levels that let a user add and change records (0, 1, 3, 4, 7
// and 9).
bool WriteLevel(int level) {
  return level == 0 || level == 1 || level == 3 || level == 4 || level == 7 || level == 9;
}

// The company the slot works in: the one it logged in to.
int SlotWorkCompany() {
  const m4_slot_id slot = GetThreadSlotno();
  const int own = slot >= 0 ? SlotCompany(slot) : 0;
  return own > 0 ? own : GetThreadCompno();
}

}  // namespace

void SyncDropped(mem_reader&, const char* name, const char* what) {
  SyncLog(std::string("SYNC: dropped ") + what + " that does not read whole: " + SlotText() + ", register " +
              (name ? name : ""),
          kVerbSilent);
}

void SyncRefused(const char* name, int company, const char* reason) {
  SyncLog(std::string("SYNC: refused ") + SlotText() + ", register " + (name ? name : "") + ", company " +
              std::to_string(company) + ": " + reason,
          kVerbSilent);
}

FileDesc2* SyncGuardRegister(const hstring& name, int company, mem_reader& in, const char* what) {
  const std::string text(name.data() ? name.data() : "", size_t(std::max(0, name.length())));
  if (!in.complete()) {
    SyncDropped(in, text.c_str(), what);
    return nullptr;
  }
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg || !(reg->flags & kRegSynced) || !SyncHasField(reg, "UUID", M4UUID) ||
      !SyncHasField(reg, "ServerSequence", M4ULong64) || !SyncHasField(reg, "SyncFlags", M4Long)) {
    SyncRefused(text.c_str(), company, (std::string(what) + " of a register not synchronised here").c_str());
    return nullptr;
  }
  return reg;
}

bool SyncMayApplyRecord(FileDesc2* reg, int company, bool fromClient) {
  if (!reg) return false;
  if (!fromClient) {
    for (auto& e : SyncList().regs)
      if (std::strcmp(e->name, reg->cname) == 0 && (e->linkCompany == company || e->localCompany == company))
        return true;
    SyncRefused(reg->cname, company, "not in this side's sync list");
    return false;
  }
  if (reg->syncDirection == kSyncServerToClient) {
    SyncRefused(reg->cname, company, "synchronised from the server only");
    return false;
  }
  const bool global = DBGlobalFile(reg, false);
  if (!(company == SlotWorkCompany() || (global && company == 0))) {
    SyncRefused(reg->cname, company, "not the company the session works in");
    return false;
  }
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) {
    SyncRefused(reg->cname, company, "no logged-in session");
    return false;
  }
  if (!WriteLevel(SlotRegisterLevel(slot, reg->cname))) {
    SyncRefused(reg->cname, company, "the user may not write to the register");
    return false;
  }
  return true;
}

bool SyncMayApplyBlock(BlockDesc* block, int company, bool fromClient) {
  if (!block) return false;
  if (!fromClient) {
    for (auto& e : SyncList().blocks)
      if (std::strcmp(e->name, block->cname) == 0) return true;
    SyncRefused(block->cname, company, "block not in this side's sync list");
    return false;
  }
  if (!(block->blockFlags & kBlockSynced)) {
    SyncRefused(block->cname, company, "block not synchronised");
    return false;
  }
  if (block->syncDirection == kSyncServerToClient) {
    SyncRefused(block->cname, company, "block synchronised from the server only");
    return false;
  }
  if (!(company == SlotWorkCompany() || (DBGlobalBlock(block) && company == 0))) {
    SyncRefused(block->cname, company, "not the company the session works in");
    return false;
  }
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) {
    SyncRefused(block->cname, company, "no logged-in session");
    return false;
  }
  if (SlotBlockAccess(slot, block->cname) >= kAccessNone) {
    SyncRefused(block->cname, company, "the user may not write to the block");
    return false;
  }
  return true;
}
