#include "links/l4recordcheck.h"

#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4chatreqs.h"
#include "records/m4dbread.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "users/m4session.h"
#include "vm/m4arrays.h"
#include "vm/m4atom.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::mutex g_mutex;
std::string g_register;   // GUARDED_BY(g_mutex)
int64_t g_position = 0;   // GUARDED_BY(g_mutex)

}  // namespace

void Do_SetRecordCheckVc(const std::string& name) {
  FileDesc2* reg = name.empty() ? nullptr : NameToVc(gdefsp, hstring().copyc(name.substr(0, 255).c_str()));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_register = reg ? name : std::string();
    g_position = 0;
  }
  // Field errors of later checks on this thread name the register (none
  // for an unknown name).
  RecordCheckContext& check = ThreadCheckContext();
  check.reg = reg;
  check.errorNumber = -1;
}

void SetRecordCheckVc(const std::string& name) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    hstring h;
    h.copy_data(name.data(), int32_t(name.size() > 255 ? 255 : name.size()));
    (void)SendSmallRequest(mpSetRecordCheckVc, [&](m4area* a) { ROSendStrm(a, h); });
    return;
  }
  Do_SetRecordCheckVc(name);
}

void UpdateServerOperationProgress(m4_slot_id slot, int32_t value, int32_t maximum, int32_t textNumber) {
  if (slot < 0 || SlotSocket(slot) < 0) return;
  m4area* body = NewM4Area();
  ROSendStrm(body, hstring());
  ROSendLong(body, value);
  ROSendLong(body, maximum);
  ROSendLong(body, -1);
  ROSendLong(body, textNumber);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  (void)SendServerMessageToSlot(slot, smUpdateProgress, bytes);
}

int GetRecordIDsAsVmArray(handle_dummy_struct* ids, stack_atom* array) {
  const int32_t bytes = ids ? m4blocksize(ids) : 0;
  for (int hops = 0; array && array->type == STYP_REF && hops < 16; hops++) array = array->ref;
  if (!array || array->type != STYP_ARR || array->arr.elemType != STYP_RECORD || !array->arr.file || bytes < 4)
    return 0;
  FileDesc2* reg = array->arr.file;
  const int32_t n = bytes / 4;
  int stored = 0;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    for (int32_t i = 0; i < n; i++) {
      int32_t id = 0;
      std::memcpy(&id, reinterpret_cast<const char*>(ids) + 4 * i, 4);
      ScopedImage image(reg);
      if (!image.get()) break;
      if (!RecordIdOfThreadCompany(reg, id) || !m4_BrowseReadPostIDNr(reg, id, image.get(), nullptr))
        RecordClear(reg, image.get());
      if (PutArrArea(&array->arr.buffer, i, image.get(), 48, STYP_RECORD, reg)) stored++;
    }
    return stored;
  }
  (void)SendSmallRequest(
      mpGetRecordIDsAsVmArray,
      [&](m4area* a) {
        ROSendCStr(a, reg->cname);
        ROSendHandle(a, ids);
      },
      [&](mem_reader& in) {
        const int32_t count = in.get_long();
        for (int32_t i = 0; i < count && in.complete(); i++) {
          ScopedImage image(reg);
          if (!image.get() || !in.get_post(reg, image.get(), 0)) break;
          if (PutArrArea(&array->arr.buffer, i, image.get(), 48, STYP_RECORD, reg)) stored++;
        }
      });
  return stored;
}

std::string RecordCheckVc() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_register;
}

int64_t RecordCheckPosition() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_position;
}
