#include "records/m4hooks.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "engine/d4thread.h"
#include "records/m4remote.h"
#include "compiler/q4callin.h"
#include "vm/q4hash.h"
#include "compiler/q4hooks.h"
#include "defs/d8lookup.h"
#include "records/m4fielderr.h"
#include "engine/d4byteturn.h"
#include "records/m4dbseams.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4rechooks.h"

namespace {

static_assert(kHookCount <= kRegisterHookSlots);

// What a bound hook slot holds.
struct HookSlot {
  NativeHookFn native = nullptr;
  bool hasQsl = false;
  QslHookSlot qsl{};
};

// The native field-action and client-check functions of a bound register.
struct NativeSlots {
  FAFunction fa;
  FAFunction client;
};

std::string Upper(const char* name) {
  std::string s(name);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::mutex& NativeMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, NativeHookFn>& Natives() {
  static std::map<std::string, NativeHookFn> table;
  return table;
}

// Per register: its binding mutex and the slot storage its hooks point
// into (kept for the program's life, reused when it binds again).
struct RegisterBinding {
  std::mutex mutex;
  HookSlot slots[kHookCount];
};
std::mutex& BindingsMutex() {
  static std::mutex m;
  return m;
}
RegisterBinding& BindingOf(const FileDesc2* reg) {
  static std::map<const FileDesc2*, std::unique_ptr<RegisterBinding>> table;
  std::lock_guard<std::mutex> lock(BindingsMutex());
  auto& at = table[reg];
  if (!at) at = std::make_unique<RegisterBinding>();
  return *at;
}

std::atomic_ref<int16_t> Opened(FileDesc2* reg) { return std::atomic_ref<int16_t>(reg->opened); }

HookSlot* Slot(FileDesc2* reg, int hook) { return static_cast<HookSlot*>(reg->hooks[hook]); }

FAFunction NativeFn(FileDesc2* reg, int which) {
  void* p = reg->nativeHooks[which];
  if (p == reinterpret_cast<void*>(intptr_t(-1))) M4Fatal("fafunc==-1", nullptr, M4NoType);
  return reinterpret_cast<FAFunction>(p);
}

void* FieldOf(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? static_cast<char*>(image) + f->fo : nullptr;
}

}  // namespace

// The names are the register hook suffixes of the script hook catalogue,
// in slot order.
const char* HookName(int hook) { return hook >= 0 && hook < kHookCount ? RegisterHookSuffix(hook) : ""; }

void RegisterNativeHook(const char* routineName, NativeHookFn fn) {
  std::lock_guard<std::mutex> lock(NativeMutex());
  if (fn) Natives()[Upper(routineName)] = fn;
  else Natives().erase(Upper(routineName));
}

void ClearNativeHooks() {
  std::lock_guard<std::mutex> lock(NativeMutex());
  Natives().clear();
}

void CheckThatFideIsOpen(FileDesc2* reg) {
  // Every operation on a register passes here: a thread other than the
  // main one works through its own view of the database.
  if (reg && !IsMainThread() && !IsRemoteRegister(reg)) (void)OpenThreadDatabaseView();
  if (!reg || Opened(reg).load(std::memory_order_acquire) == 1) return;
  RegisterBinding& binding = BindingOf(reg);
  std::lock_guard<std::mutex> lock(binding.mutex);
  if (Opened(reg).load(std::memory_order_acquire) == 1) return;
  reg->runCount = 0;
  for (int i = 0; i < kHookCount; ++i) {
    HookSlot& slot = binding.slots[i];
    const std::string name = std::string(reg->cname) + RegisterHookSuffix(i);
    {
      std::lock_guard<std::mutex> natives(NativeMutex());
      auto at = Natives().find(Upper(name.c_str()));
      slot.native = at == Natives().end() ? nullptr : at->second;
    }
    QslHookSlotInit(&slot.qsl, name.c_str());
    VmRoutine routine{};
    slot.hasQsl = !slot.native && QslHookSlotGet(&slot.qsl, &routine);
    reg->hooks[i] = &slot;
  }
  const RecordsHooks& accounting = gRecordsHooks;
  FAFunction fa = accounting.faFunc(reg->cname);
  if (!fa) fa = (reg->flags & kRegSynced) ? accounting.autosync : accounting.onWCheck;
  reg->nativeHooks[0] = reinterpret_cast<void*>(fa);
  reg->nativeHooks[1] = reinterpret_cast<void*>(accounting.onWCheckClient);
  if ((reg->flags & (1u << 12)) && !(reg->flags & (1u << 11))) HR_SetupRegister(reg);
  // Last: a thread that sees the register open sees every slot filled.
  Opened(reg).store(1, std::memory_order_release);
}

void SetAllFideToClosed() {
  const int count = RegisterCount();
  for (int inr = 1; inr <= count; ++inr) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg) continue;
    RegisterBinding& binding = BindingOf(reg);
    std::lock_guard<std::mutex> lock(binding.mutex);
    Opened(reg).store(0, std::memory_order_release);
  }
}

int32_t CallQslFAFunc(FileDesc2* reg, int hook, void* first, void* second, int a, int b, int def, int extra,
                      bool passExtra) {
  HookSlot* slot = Slot(reg, hook);
  if (!slot) return def;
  if (slot->native) return slot->native(reg, first, second, a, b, passExtra ? extra : -1);
  if (!slot->hasQsl) return def;
  return ::CallQslFAFunc(&slot->qsl, reg, first, second, a, b, def, extra, passExtra);
}

int32_t CallQslFAFunc(FileDesc2* reg, int hook, void* first, void* second, int a, int b, int def) {
  return CallQslFAFunc(reg, hook, first, second, a, b, def, -1, false);
}

bool RegisterHasHook(FileDesc2* reg, int hook) {
  HookSlot* slot = hook >= 0 && hook < kHookCount ? Slot(reg, hook) : nullptr;
  return slot && (slot->native || slot->hasQsl);
}

int32_t CallQslFASpecFunc(FileDesc2* reg, int hook, const void* record, const char* text, int def) {
  HookSlot* slot = Slot(reg, hook);
  if (!slot || (!slot->native && !slot->hasQsl)) return def;
  void* copy = m4malloc(reg->recLength);
  std::memset(copy, 0, size_t(reg->recLength));
  // The engine hands the record in stored order: a raw copy turned to host
  // order; its buffers stay the caller's, so only the image is freed.
  std::memcpy(copy, record, size_t(reg->recLength));
  Do_ByteTurnPost(reg, copy, kTurnToHost);
  int32_t result = def;
  if (slot->native) {
    result = slot->native(reg, copy, const_cast<char*>(text), 0, 0, -1);
  } else {
    // The script form takes the index name as a string: until the
    // interpreter pushes strings for hooks, the record alone decides.
    result = ::CallQslFAFunc(&slot->qsl, reg, copy, nullptr, 0, 0, def);
  }
  Do_ByteTurnPost(reg, copy, kTurnToStored);
  m4free(copy);
  return result;
}

int CallFAFunc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5) {
  FAFunction fa = NativeFn(reg, 0);
  if (fa) fa(reg, code, a1, a2, a3, a4, a5, -1);
  return 1;
}

int32_t FnOnNew(FileDesc2* reg, void* record) {
  CheckThatFideIsOpen(reg);
  CallFAFunc(reg, kFANew, record, nullptr, nullptr, nullptr, nullptr);
  return CallQslFAFunc(reg, kHookRecordDefaults, record, nullptr, 0, 0, 0);
}

void FnOnSave(FileDesc2* reg, void* record) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordSave, record, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFASave, record, nullptr, nullptr, nullptr, nullptr);
}

void FnOnSave2(FileDesc2* reg, void* record, int32_t) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordSaveAfter, record, nullptr, 0, 0, 0);
}

void FnOnImport(FileDesc2* reg, void* record) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordImport, record, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFAImport, record, nullptr, nullptr, nullptr, nullptr);
}

bool FnOnImportTest(FileDesc2* reg, void* record) {
  CheckThatFideIsOpen(reg);
  unsigned char verdict = CallQslFAFunc(reg, kHookRecordImportTest, record, nullptr, 0, 0, 1) != 0;
  CallFAFunc(reg, kFAImportTest, record, &verdict, nullptr, nullptr, nullptr);
  return verdict != 0;
}

void FnOnStore2(FileDesc2* reg, void* record, int32_t) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordImportAfter, record, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFAStore2, record, nullptr, nullptr, nullptr, nullptr);
}

bool FnOnRemovTest(FileDesc2* reg, void* record, unsigned char flag) {
  CheckThatFideIsOpen(reg);
  const int shared = RegisterIsShared(reg) ? 1 : 0;
  unsigned char verdict = CallQslFAFunc(reg, kHookRecordRemoveTest, record, nullptr, flag, shared, 1) != 0;
  if (verdict && IsPostLocked(reg, record)) return false;
  if (verdict) CallFAFunc(reg, kFARemoveTest, record, &flag, &verdict, nullptr, nullptr);
  return verdict != 0;
}

void FnOnInvalidateTest(FileDesc2* reg, void* record, unsigned char* verdict) {
  CheckThatFideIsOpen(reg);
  *verdict = CallQslFAFunc(reg, kHookRecordInvalidateTest, record, nullptr, 0, 0, 0) != 0;
  CallFAFunc(reg, kFAInvalidateTest, record, nullptr, nullptr, nullptr, nullptr);
}

void FnResetOK(FileDesc2* reg, void* record) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordReset, record, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFAReset, record, nullptr, nullptr, nullptr, nullptr);
}

void CopyProtectedFields(FileDesc2* reg, void* first, void* second) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordProtectFields, first, second, 0, 0, 0);
  CallFAFunc(reg, kFAProtectFields, first, second, nullptr, nullptr, nullptr);
}

void SyncCopyProtectedFields(FileDesc2* reg, void* first, void* second) {
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordSyncProtectFields, first, second, 0, 0, 0);
}

int16_t FnOnWCheck(FileDesc2* reg, void* newRec, void* oldRec, int16_t state, unsigned char check) {
  RecordCheckContext& context = ThreadCheckContext();
  const RecordCheckContext saved = context;
  CheckThatFideIsOpen(reg);
  gRecordsHooks.checkSerNr(reg, newRec, oldRec, state);
  context.reg = reg;
  context.errorNumber = -1;
  context.record = newRec;
  ThreadLastCheckError() = -1;
  ThreadLastCheckErrorRow() = -1;
  int16_t result = 0;
  void* serverSeq = FieldOf(reg, newRec, "ServerSequence");
  uint64_t seq = 0;
  if (serverSeq) std::memcpy(&seq, serverSeq, 8);
  // The register's own fields first: the sync switches are read only for
  // a record that carries a server sequence.
  if (serverSeq && seq != ~uint64_t(0) && seq > 0 && std::strcmp(reg->cname, "MailVc") != 0 &&
      gRecordsHooks.mixedModeSync(true)) {
    RecordCheckError(40760, "", -1, "SerNr");
    result = 255;
  } else {
    result = int16_t(CallQslFAFunc(reg, kHookRecordCheck, newRec, oldRec, state, check, 0));
  }
  if (context.errorNumber != -1) {
    ThreadLastCheckError() = context.errorNumber;
    result = -1;
  } else {
    CallFAFunc(reg, kFAWCheck, newRec, oldRec, &state, &check, &result);
  }
  context = saved;
  return result;
}

int16_t FnOnWCheckClient(int window, FileDesc2* reg, void* newRec, void* oldRec, int16_t state,
                         unsigned char check) {
  RecordCheckContext& context = ThreadCheckContext();
  FileDesc2* savedReg = context.reg;
  const int32_t savedError = context.errorNumber;
  CheckThatFideIsOpen(reg);
  gRecordsHooks.checkSerNr(reg, newRec, oldRec, state);
  context.reg = reg;
  context.errorNumber = -1;
  int16_t result =
      int16_t(CallQslFAFunc(reg, kHookRecordCheckClient, newRec, oldRec, state, check, 0, window, true));
  if (context.errorNumber != -1) {
    result = -1;
  } else {
    FAFunction client = NativeFn(reg, 1);
    if (client) client(reg, kFAWCheckClient, newRec, oldRec, &state, &check, &result, window);
  }
  context.reg = savedReg;
  context.errorNumber = savedError;
  return result;
}

int32_t FnTransDateoff(FileDesc2* reg) {
  CheckThatFideIsOpen(reg);
  return reg->transDateFo;
}

bool RecordInIndexHook(FileDesc2* reg, const char* indexName, const void* record) {
  CheckThatFideIsOpen(reg);
  return CallQslFASpecFunc(reg, kHookRecordInIndex, record, indexName, 1) != 0;
}

RecordCheckContext& ThreadCheckContext() {
  thread_local RecordCheckContext context;
  return context;
}

int32_t& ThreadLastCheckError() {
  thread_local int32_t last = -1;
  return last;
}

int32_t& ThreadLastCheckErrorRow() {
  thread_local int32_t row = -1;
  return row;
}

int& ThreadClientHookFlag() {
  thread_local int flag = 0;
  return flag;
}
