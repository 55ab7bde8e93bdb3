#include "records/m4locks.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "defs/d8errors.h"
#include "records/m4blocks.h"
#include "records/m4compare.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4remote.h"
#include "records/m4rows.h"
#include "records/m4rechooks.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The session the calling thread works for as the locks record it: 0 for
// the local program without a slot.
int32_t LockSessionId() {
  const int32_t id = gRecordsHooks.curSlotSessionId();
  return id > 0 ? id : 0;
}

// User-interface messages of the locks.
constexpr int kMsgLocked = 1520;
constexpr int kMsgBlockLocked = 1408;
constexpr int kMsgOneClient = 1402;
constexpr int kMsgRecordTableFull = 1406;
constexpr int kMsgBlockTableFull = 1407;

struct RecordLock {
  int32_t session = 0;
  const FileDesc2* reg = nullptr;
  int32_t recid = -1;  // negative: free
  socket_ref socket = -1;
};

struct BlockLock {
  int32_t session = 0;
  int32_t company = -1;
  const BlockDesc* block = nullptr;  // null: free
  socket_ref socket = -1;
};

// Guards both tables.
std::mutex g_mutex;
std::vector<RecordLock> g_records;                      // GUARDED_BY(g_mutex)
BlockLock g_blocks[kBlockLockEntries];                  // GUARDED_BY(g_mutex)

// The sign of the holder: its session's user sign when serving a client,
// else the current user's own.
void HolderSign(int32_t session, hstring& out) {
  char sign[64] = {};
  if (ServingClient()) gRecordsHooks.slotSign(gRecordsHooks.findSlot(session), sign);
  else gRecordsHooks.setUserSign(sign);
  out.copyc(sign);
}

void Show(int message, const hstring& extra) {
  hstring text;
  HSetStr(text, message);
  // The message's text ends in its own blank before the holder's sign.
  if (extra.length()) text.cat(extra);
  ErrorS(text);
}

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The record id of the stored record with the image's main key; -1 none.
int32_t StoredRecid(FileDesc2* reg, const void* image, void* into) {
  CopyPost(reg, image, into);
  int32_t recid = -1;
  if (!m4_ReadFirstLPMain(reg, into, 0, kIxExact, &recid, nullptr)) return -1;
  return recid;
}

// Under g_mutex: the holder of the record, or 0 entries; true when locked.
bool FindRecordLocked(const FileDesc2* reg, int32_t recid, int32_t* session) {
  for (const RecordLock& e : g_records)
    if (e.recid >= 0 && e.reg == reg && e.recid == recid) {
      *session = e.session;
      return true;
    }
  return false;
}

// Under g_mutex: takes an entry; false only when memory fails.
bool TakeRecord(const FileDesc2* reg, int32_t recid) {
  for (RecordLock& e : g_records)
    if (e.recid < 0) {
      e = RecordLock{LockSessionId(), reg, recid, gRecordsHooks.curSlotSocket()};
      return true;
    }
  try {
    g_records.push_back(RecordLock{LockSessionId(), reg, recid, gRecordsHooks.curSlotSocket()});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Under g_mutex: frees the record's entries (of one session, or of all
// when session is null); the holders' sessions are gathered.
void FreeRecord(const FileDesc2* reg, int32_t recid, const int32_t* session, std::vector<int32_t>* holders) {
  for (RecordLock& e : g_records)
    if (e.recid >= 0 && e.reg == reg && e.recid == recid && (!session || e.session == *session)) {
      if (holders) holders->push_back(e.session);
      e = RecordLock{};
    }
}

void SendPostWithSister(m4area* area, FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage) {
  ROSendPost(area, reg, image);
  ROSendCStr(area, sister ? sister->cname : "");
  if (sister) ROSendPost(area, sister, sisterImage);
}

// A client request whose body starts with something other than the
// register's name; a broken reply is asked once more.
template <typename Body, typename Reply>
bool RawRequest(int16_t type, Body body, Reply reply) {
  m4area* area = NewM4Area();
  body(area);
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    const bool sent = SendM4Message(type, area, &answer, &reader);
    if (sent) reply(reader);
    ok = EndMessage(reader) && sent;
    if (answer) m4free(answer);
    if (!sent) break;
  }
  FreeM4Area(area);
  NoteClientRequestOutcome(ok, ok ? kStatusOK : LastSendStatus());
  return ok;
}

void LocalUnlock(FileDesc2* reg, void* image, bool everyone) {
  if (!reg) {
    LogCText("m4_UnlockPost got blank fnr", kVerbSilent, nullptr);
    return;
  }
  ScopedImage stored(reg);
  const int32_t recid = StoredRecid(reg, image, stored.get());
  if (recid < 0) return;
  const int32_t mine = LockSessionId();
  std::vector<int32_t> holders;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    FreeRecord(reg, recid, everyone ? nullptr : &mine, &holders);
  }
  if (everyone && !holders.empty()) {
    hstring me, them;
    HolderSign(mine, me);
    HolderSign(holders.front(), them);
    LogCText(("record lock of " + std::string(reg->cname) + " " + std::to_string(recid) + " held by \"" + Text(them) +
              "\" broken by \"" + Text(me) + "\"")
                 .c_str(),
             kVerbSilent, nullptr);
  }
}

}  // namespace

void InitLockTables() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.assign(100, RecordLock{});
  for (BlockLock& e : g_blocks) e = BlockLock{};
}

bool IsRecLocked(FileDesc2* reg, int32_t recid, hstring& holder, bool show) {
  int32_t session = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!FindRecordLocked(reg, recid, &session)) return false;
  }
  HolderSign(session, holder);
  if (show) Show(kMsgLocked, holder);
  return true;
}

int16_t m4_LockForUpdate(FileDesc2* reg, void* windowCopy, void* current, int32_t matrixSize, FileDesc2* sister,
                         void* sisterCopy, void* sisterCurrent, hstring& holder) {
  holder.copyc("");
  if (IsRemoteRegister(reg)) {
    int16_t result = 0;
    bool unchanged = true, sisterUnchanged = true;
    RawRequest(
        mpLockForUpdate,
        [&](m4area* area) {
          ROSendLong(area, matrixSize);
          ROSendCStr(area, reg->cname);
          SendPostWithSister(area, reg, windowCopy, sister, sisterCopy);
        },
        [&](mem_reader& in) {
          result = in.get_int();
          unchanged = in.get_bool() != 0;
          if (!unchanged) in.get_post(reg, current, 1);
          if (sister) {
            sisterUnchanged = in.get_bool() != 0;
            if (!sisterUnchanged) in.get_post(sister, sisterCurrent, 1);
          }
          in.get_string(holder);
        });
    if (unchanged) {
      CopyPost(reg, windowCopy, current);
      while (FileMatrix(reg) && MatHSize(reg, 0, current) > matrixSize && matrixSize >= 0)
        MatRowDelete(reg, 0, current, MatHSize(reg, 0, current) / FileMatrix(reg)->rowLength - 1);
    } else if (result == 2) {
      if (CompPosts(reg, windowCopy, current, matrixSize, false)) {
        CopyPost(reg, windowCopy, current);
        result = 1;
      } else {
        CopyPost(reg, current, windowCopy);
      }
    }
    if (sister) {
      if (sisterUnchanged) CopyPost(sister, sisterCopy, sisterCurrent);
      else if (result != 0) CopyPost(sister, sisterCurrent, sisterCopy);
    }
    return result;
  }
  if (CompanyLockLevel(GetThreadCompno()) > 0) return 3;
  const int32_t recid = StoredRecid(reg, windowCopy, current);
  if (recid < 0) return 0;
  int32_t sisterId = -1;
  if (sister) {
    // The stored sister record goes to sisterCurrent, where the server
    // reads it for its reply.
    sisterId = StoredRecid(sister, sisterCopy, sisterCurrent);
  }
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    int32_t session = 0;
    if (FindRecordLocked(reg, recid, &session) || (sisterId >= 0 && FindRecordLocked(sister, sisterId, &session))) {
      HolderSign(session, holder);
      return 0;
    }
    full = !TakeRecord(reg, recid) || (sisterId >= 0 && !TakeRecord(sister, sisterId));
  }
  if (full) {
    Show(kMsgRecordTableFull, hstring());
    return 0;
  }
  return CompPosts(reg, windowCopy, current, matrixSize, false) ? 1 : 2;
}

void m4_UnlockPost(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage) {
  if (reg && IsRemoteRegister(reg)) {
    ClientRequest(mpUnlockPost, reg, [&](m4area* area) { SendPostWithSister(area, reg, image, sister, sisterImage); },
                  nullptr);
    return;
  }
  LocalUnlock(reg, image, false);
  if (sister) LocalUnlock(sister, sisterImage, false);
}

namespace {

bool SendNoWait(int16_t type, m4area* area) {
  const bool sent = SendM4MessageAsync(type, area, [](mem_reader&, void*) {}, nullptr);
  FreeM4Area(area);
  return sent;
}

}  // namespace

bool SendUnlockPostNoWait(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage) {
  m4area* area = NewM4Area();
  ROSendCStr(area, reg->cname);
  SendPostWithSister(area, reg, image, sister, sisterImage);
  return SendNoWait(mpUnlockPost, area);
}

bool SendUnlockBlockNoWait(BlockDesc* block) {
  m4area* area = NewM4Area();
  ROSendCStr(area, block->cname);
  return SendNoWait(mpUnlockBlock, area);
}

void m4_BreakPostLock(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage) {
  if (reg && IsRemoteRegister(reg)) {
    ClientRequest(
        mpUnlockPost, reg,
        [&](m4area* area) {
          SendPostWithSister(area, reg, image, sister, sisterImage);
          ROSendBool(area, 1);
        },
        nullptr);
    return;
  }
  LocalUnlock(reg, image, true);
  if (sister) LocalUnlock(sister, sisterImage, true);
}

bool IsPostLocked(FileDesc2* reg, const void* image, hstring& holder) {
  holder.copyc("");
  if (IsRemoteRegister(reg)) {
    bool locked = false;
    ClientRequest(mpIsPostLocked, reg, [&](m4area* area) { ROSendPost(area, reg, const_cast<void*>(image)); },
                  [&](mem_reader& in) {
                    locked = in.get_bool() != 0;
                    in.get_string(holder);
                  });
    return locked;
  }
  ScopedImage stored(reg);
  const int32_t recid = StoredRecid(reg, image, stored.get());
  return recid >= 0 && IsRecLocked(reg, recid, holder, true);
}

bool IsPostLocked(FileDesc2* reg, const void* image) {
  hstring holder;
  return IsPostLocked(reg, image, holder);
}

bool m4_LockBlock(BlockDesc* block) {
  if (BlockIsRemote(block)) {
    bool locked = false;
    m4area* area = NewM4Area();
    ROSendCStr(area, block->cname);
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    const bool sent = SendM4Message(mpLockBlock, area, &answer, &reader);
    if (sent) locked = reader.get_bool() != 0;
    const bool answered = EndMessage(reader) && sent;
    if (!answered) locked = false;
    if (answer) m4free(answer);
    FreeM4Area(area);
    // A refusal (no right to change the block) is told by the window.
    NoteClientRequestOutcome(answered, answered ? kStatusOK : LastSendStatus());
    return locked;
  }
  const int32_t company = ActualBlockCompany(block);
  int32_t holderSession = 0;
  bool held = false, full = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const BlockLock& e : g_blocks)
      if (e.block == block && e.company == company) {
        held = true;
        holderSession = e.session;
      }
    if (!held && (block->blockFlags & 1) && gRecordsHooks.oneClientTest(false, company) == 0) {
      // Checked below, outside the table's mutex.
    } else if (!held) {
      full = true;
      for (BlockLock& e : g_blocks)
        if (!e.block) {
          e = BlockLock{LockSessionId(), company, block, gRecordsHooks.curSlotSocket()};
          full = false;
          break;
        }
      if (!full) return true;
    }
  }
  if (held) {
    hstring sign;
    HolderSign(holderSession, sign);
    Show(kMsgLocked, sign);
    Show(kMsgBlockLocked, sign);
    return false;
  }
  if (full) {
    Show(kMsgBlockTableFull, hstring());
    return false;
  }
  Show(kMsgOneClient, hstring());
  return false;
}

namespace {

void SendBlockName(int16_t type, BlockDesc* block, bool* answer) {
  m4area* area = NewM4Area();
  ROSendCStr(area, block ? block->cname : "");
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  if (SendM4Message(type, area, &reply, &reader) && answer) *answer = reader.get_bool() != 0;
  (void)EndMessage(reader);
  if (reply) m4free(reply);
  FreeM4Area(area);
}

}  // namespace

void m4_UnlockBlock(BlockDesc* block) {
  if (!block) return;
  if (BlockIsRemote(block)) {
    SendBlockName(mpUnlockBlock, block, nullptr);
    return;
  }
  const int32_t mine = LockSessionId();
  const int32_t company = ActualBlockCompany(block);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (BlockLock& e : g_blocks)
    if (e.block == block && e.company == company && e.session == mine) e = BlockLock{0, -1, nullptr, e.socket};
}

void Do_ReleaseBlockLock(const BlockDesc* block, int company) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (BlockLock& e : g_blocks)
    if (e.block == block && e.company == company) e = BlockLock{0, -1, nullptr, e.socket};
}

bool IsAnyBlockLocked() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const BlockLock& e : g_blocks)
    if (e.block && e.company != 0) return true;
  return false;
}

bool m4_BlockLocked(const char* name) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    bool locked = false;
    m4area* area = NewM4Area();
    ROSendCStr(area, name ? name : "");
    StartMessage();
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    if (SendM4Message(mpBlockLocked, area, &reply, &reader)) locked = reader.get_bool() != 0;
    (void)EndMessage(reader);
    if (reply) m4free(reply);
    FreeM4Area(area);
    return locked;
  }
  return IsAnyBlockLocked();
}

bool Do_NoLockedItems() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const RecordLock& e : g_records)
      if (e.recid >= 0) return false;
  }
  return !IsAnyBlockLocked();
}

bool NoLockedItems(const hstring& name) {
  if (gbasep->sw.importSkipLockCheck) return true;
  for (const char* never : {"RefIPIn", "APIXEInvoiceDataIn", "EDIORDeltaIn", "EDIORIntradeIn", "EDIORIn", "EDIORGWIn"})
    if (Text(name) == never) return true;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    bool none = false;
    m4area* area = NewM4Area();
    ROSendStrm(area, name);
    StartMessage();
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    if (SendM4Message(mpNoLockedItems, area, &reply, &reader)) none = reader.get_bool() != 0;
    (void)EndMessage(reader);
    if (reply) m4free(reply);
    FreeM4Area(area);
    return none;
  }
  return Do_NoLockedItems();
}

void FreeRecordLocks(FileDesc2* reg, int32_t recid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  FreeRecord(reg, recid, nullptr, nullptr);
}

void ReleaseUserLocks(int32_t sessionId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (RecordLock& e : g_records)
    if (e.recid >= 0 && e.session == sessionId) e = RecordLock{};
  for (BlockLock& e : g_blocks)
    if (e.block && e.session == sessionId) e = BlockLock{};
}

void ReleaseSocketLocks(socket_ref socket) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (RecordLock& e : g_records)
    if (e.recid >= 0 && e.socket == socket) e = RecordLock{};
  for (BlockLock& e : g_blocks)
    if (e.block && e.socket == socket) e = BlockLock{};
}

bool UserHasLocks(int32_t sessionId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const RecordLock& e : g_records)
    if (e.recid >= 0 && e.session == sessionId) return true;
  for (const BlockLock& e : g_blocks)
    if (e.block && e.session == sessionId) return true;
  return false;
}
