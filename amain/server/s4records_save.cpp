#include "server/s4records_save.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4compare.h"
#include "records/m4counts.h"
#include "records/m4dbwrite.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4strsetsdb.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "users/u4userimage.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

FileDesc2* Register(mem_reader& in, const char* trace) {
  hstring name, cut;
  in.get_string(name);
  name.left(255, cut);
  FileDesc2* reg = in.complete() ? NameToVc(gdefsp, cut) : nullptr;
  if (!reg) M4TraceText(trace, cut);
  if (reg && RequestAccessRefused(reg->cname, false)) return nullptr;  // the user's access level 5
  return reg;
}

int16_t DoSavePost(mem_reader& in, m4area* out) {
  FileDesc2* reg = Register(in, "mpSavePost called with unknown register");
  if (!reg) return kStatusNotAllowed;
  ZeroedImage oldImage(reg), newImage(reg);
  if (!in.get_post(reg, oldImage.get(), 0) || !in.get_post(reg, newImage.get(), 0)) return kStatusNotAllowed;
  const bool update = in.get_bool() != 0;
  if (!in.complete() || RequestWriteRefused(reg->cname, !update) ||
      LinkRecordWriteRefused(mpSavePost, reg, newImage.get()) ||
      (update && LinkRecordWriteRefused(mpSavePost, reg, oldImage.get())) ||
      LimitedWriteRefused(reg, newImage.get(), true) || (update && LimitedWriteRefused(reg, oldImage.get(), false)))
    return kStatusNotAllowed;
  if (update) KeepStoredPasswordFields(reg, newImage.get(), oldImage.get());
  // The result goes back so that the client can tell a save that wrote
  // nothing; older clients read no body and are not disturbed by it.
  ROSendBool(out, Do_SavePost(reg, oldImage.get(), newImage.get(), update) ? 1 : 0);
  return kStatusOK;
}

int16_t DoRecordStore(mem_reader& in, m4area* out) {
  FileDesc2* reg = Register(in, "mpRecordStore called with unknown register");
  if (!reg) return kStatusNotAllowed;
  ZeroedImage image(reg), copy(reg);
  if (!in.get_post(reg, image.get(), 0)) return kStatusNotAllowed;
  const bool update = in.get_bool() != 0;
  if (!in.complete() || RequestWriteRefused(reg->cname, !update) ||
      LinkRecordWriteRefused(mpRecordStore, reg, image.get()) || LimitedWriteRefused(reg, image.get(), true))
    return kStatusNotAllowed;
  if (update) KeepStoredPasswordFields(reg, image.get(), image.get());
  CopyPost(reg, image.get(), copy.get());
  const bool result = m4_RecordStore(reg, image.get(), update);
  const bool unchanged = Comp2Posts(reg, image.get(), copy.get(), -2, false);
  ROSendBool(out, result ? 1 : 0);
  ROSendBool(out, unchanged ? 1 : 0);
  if (!unchanged) ROSendPost(out, reg, image.get());
  return kStatusOK;
}

int16_t DoStrSets(m4area* out) {
  handle_dummy_struct* block = Do_CreateStrSetsFromDB();
  ROSendHandle(out, block);
  if (block) m4free(block);
  return kStatusOK;
}

}  // namespace

bool IsSaveRequest(int16_t type) {
  return type == mpSavePost || type == mpRecordStore || type == mpCreateStrSetsFromDB || type == mpViewSize;
}

int16_t DoSaveRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpSavePost: return DoSavePost(in, out);
    case mpRecordStore: return DoRecordStore(in, out);
    case mpCreateStrSetsFromDB: return DoStrSets(out);
    case mpViewSize: return DoViewSizeRequest(in, out);
  }
  return kStatusNotAllowed;
}
