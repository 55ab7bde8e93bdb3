#include "server/s4records_locks.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4compare.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "server/s4reception.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

hstring Name(mem_reader& in) {
  hstring name, cut;
  in.get_string(name);
  name.left(255, cut);
  return cut;
}

FileDesc2* Register(const hstring& name) { return name.length() ? NameToVc(gdefsp, name) : nullptr; }

// Reads a record of the register (a record of a null register is skipped).
bool GetPost(mem_reader& in, FileDesc2* reg, void* image) {
  // A record of an unknown register is skipped whole.
  return in.get_post(reg, reg ? image : nullptr, 1) && !in.failed;
}

int16_t LockForUpdate(mem_reader& in, m4area* out) {
  const int32_t matrixSize = in.get_long();
  const hstring regName = Name(in);
  FileDesc2* reg = Register(regName);
  if (!reg) {
    M4TraceText("mpLockForUpdate called with unknown register", regName);
    return kStatusNotAllowed;
  }
  // A lock for update starts a change.
  if (RequestWriteRefused(reg->cname, false)) return kStatusNotAllowed;
  ScopedImage copy(reg), received(reg), current(reg);
  if (!in.get_post(reg, copy.get(), 1) || in.failed) return kStatusNotAllowed;
  // The lock answers the stored record: one the session may not see is
  // neither locked nor told.
  if (LimitedWriteRefused(reg, copy.get(), false)) return kStatusNotAllowed;
  CopyPost(reg, copy.get(), received.get());
  FileDesc2* sister = Register(Name(in));
  ScopedImage sisterCopy(sister), sisterReceived(sister), sisterCurrent(sister);
  if (sister) {
    if (!in.get_post(sister, sisterCopy.get(), 1) || in.failed) return kStatusNotAllowed;
    CopyPost(sister, sisterCopy.get(), sisterReceived.get());
  }
  hstring holder;
  const int16_t result = m4_LockForUpdate(reg, copy.get(), current.get(), matrixSize, sister, sisterCopy.get(),
                                          sisterCurrent.get(), holder);
  ROSendInt(out, result);
  const bool unchanged = Comp2Posts(reg, received.get(), current.get(), matrixSize, false);
  ROSendBool(out, unchanged ? 1 : 0);
  if (!unchanged) ROSendPost(out, reg, current.get());
  if (sister) {
    const bool same = Comp2Posts(sister, sisterReceived.get(), sisterCurrent.get(), 0, false);
    ROSendBool(out, same ? 1 : 0);
    if (!same) ROSendPost(out, sister, sisterCurrent.get());
  }
  ROSendStrm(out, holder);
  return kStatusOK;
}

int16_t UnlockPost(mem_reader& in) {
  FileDesc2* reg = Register(Name(in));
  ScopedImage image(reg);
  if (!GetPost(in, reg, image.get())) return kStatusNotAllowed;
  FileDesc2* sister = Register(Name(in));
  ScopedImage sisterImage(sister);
  if (sister && !GetPost(in, sister, sisterImage.get())) return kStatusNotAllowed;
  // The trailing bool of a confirmed break; older clients send none.
  const bool breakLock = in.pos < in.length && in.get_bool() != 0;
  // Breaking another user's lock is a change of the register: a session
  // that may not change it gives back only its own locks.
  if (breakLock && reg && RequestWriteRefused(reg->cname, false)) return kStatusNotAllowed;
  if (breakLock) m4_BreakPostLock(reg, image.get(), sister, sisterImage.get());
  else m4_UnlockPost(reg, image.get(), sister, sisterImage.get());
  return kStatusOK;
}

int16_t IsPostLockedCase(mem_reader& in, m4area* out) {
  FileDesc2* reg = Register(Name(in));
  if (!reg) return kStatusNotAllowed;
  ScopedImage image(reg);
  if (!GetPost(in, reg, image.get())) return kStatusNotAllowed;
  hstring holder;
  // A record the session may not see is answered as one not stored: not
  // locked, by nobody.
  const bool locked = !StoredRecordHidden(reg, image.get()) && IsPostLocked(reg, image.get(), holder);
  ROSendBool(out, locked ? 1 : 0);
  ROSendStrm(out, holder);
  return kStatusOK;
}

}  // namespace

bool IsLockRequest(int16_t type) {
  switch (type) {
    case mpLockForUpdate: case mpIsPostLocked: case mpLockBlock: case mpUnlockPost: case mpUnlockBlock:
    case mpNoLockedItems: case mpBlockLocked:
      return true;
  }
  return false;
}

int16_t DoLockRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpLockForUpdate: return LockForUpdate(in, out);
    case mpUnlockPost: return UnlockPost(in);
    case mpIsPostLocked: return IsPostLockedCase(in, out);
    case mpLockBlock: {
      const hstring name = Name(in);
      BlockDesc* block = NameToBlock(name);
      if (!block) M4TraceText("mpLockBlock with unknown block", name);
      // A block lock starts a change of the settings.
      if (block && RequestBlockWriteRefused(block->cname)) return kStatusNotAllowed;
      ROSendBool(out, block && m4_LockBlock(block) ? 1 : 0);
      return kStatusOK;
    }
    case mpUnlockBlock: {
      BlockDesc* block = NameToBlock(Name(in));
      if (block) m4_UnlockBlock(block);
      return kStatusOK;
    }
    case mpNoLockedItems: {
      (void)Name(in);
      ROSendBool(out, Do_NoLockedItems() ? 1 : 0);
      return kStatusOK;
    }
    case mpBlockLocked: {
      (void)Name(in);
      ROSendBool(out, IsAnyBlockLocked() ? 1 : 0);
      return kStatusOK;
    }
  }
  return kStatusNotAllowed;
}
