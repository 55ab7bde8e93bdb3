#include "records/m4blocks.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blockcache.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4image.h"

// Settings read and written by block and field name. A field of a declared
// single block whose database can be reached (the local database is open,
// or the block's company is a client company) is the stored block's field:
// reads go through the thread's block cache, writes through m4_BlockUpdate.
// Before the definitions or the database are there (start-up, one-shot
// runs, tests without a database) the fields are kept in memory for the
// run.

namespace {

struct FieldValue {
  int64_t number = 0;
  std::string text;
};

using FieldKey = std::tuple<int, std::string, std::string>;

std::mutex blocks_mutex;
std::map<FieldKey, FieldValue>& Fields() {
  static auto* fields = new std::map<FieldKey, FieldValue>();
  return *fields;
}

// The stored block behind (company, name), or null for the in-memory
// fields. company kInstallationBlocks means the block's own company.
BlockDesc* StoredBlock(int company, const char* name) {
  BlockDesc* block = name ? NameToBlock(name) : nullptr;
  if (!block || block->kind != 1 || block->length <= 0) return nullptr;
  const int16_t own = ActualBlockCompany(block);
  if (company != kInstallationBlocks && company != own) return nullptr;
  if (!BlockDatabaseOpen(own) && CompanyProgMode(own, 0) != 3) return nullptr;
  return block;
}

// The installation's copy of a block kept per company is the start-up
// company's (1: where a one-shot run and a server's start work): a thread
// that works in no company (a service call, a poll thread) reads and
// writes that copy for the scope.
class InstallationCompanyScope {
 public:
  InstallationCompanyScope(int company, const BlockDesc* block) {
    if (company == kInstallationBlocks && block && !DBGlobalBlock(block) && GetThreadCompno() < 1) {
      saved_ = GetThreadCompno();
      active_ = true;
      SetThreadCompno(1);
    }
  }
  ~InstallationCompanyScope() {
    if (active_) SetThreadCompno(saved_);
  }
  InstallationCompanyScope(const InstallationCompanyScope&) = delete;
  InstallationCompanyScope& operator=(const InstallationCompanyScope&) = delete;

 private:
  bool active_ = false;
  int saved_ = -1;
};

// The field's descriptor in the stored block; null when not declared.
const FieldDesc* StoredField(BlockDesc* block, const char* field) {
  const int n = field ? BlockFieldNumber(block, field) : -1;
  return n < 0 ? nullptr : BlockFields(block) + n;
}

bool IsNumberType(int type) {
  switch (type) {
    case M4Long: case M4NLong: case M4Int: case M4Mark: case M4Set: case M4ULong64: return true;
    default: return false;
  }
}

// Writes one field of the stored block through a copy of its current image.
template <typename Set>
void UpdateStored(BlockDesc* block, Set set) {
  M4Handle handle = nullptr;
  void* image = EmptyBlock(block, &handle);
  CopySBlock(block, BlockLoad(block, false), image);
  set(image);
  // Program settings: no check or import hook, the change actions run.
  (void)m4_BlockUpdate(block, image, block->length, false);
  DisposeBlock(block, &handle);
}

}  // namespace

bool M4BlockGetInt(int company, const char* block, const char* field, int64_t* value) {
  if (BlockDesc* stored = StoredBlock(company, block)) {
    InstallationCompanyScope scope(company, stored);
    const FieldDesc* f = StoredField(stored, field);
    if (!f || !IsNumberType(f->type)) return false;
    const void* image = BlockLoad(stored, false);
    switch (f->type) {
      case M4Int: case M4Mark: case M4Set: *value = B4GetInt(stored, image, field); break;
      case M4ULong64: *value = int64_t(B4GetUInt64(stored, image, field)); break;
      default: *value = B4GetLong(stored, image, field);
    }
    return true;
  }
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().find(FieldKey(company, block, field));
  if (at == Fields().end()) return false;
  *value = at->second.number;
  return true;
}

bool M4BlockGetText(int company, const char* block, const char* field, hstring& value) {
  if (BlockDesc* stored = StoredBlock(company, block)) {
    InstallationCompanyScope scope(company, stored);
    const FieldDesc* f = StoredField(stored, field);
    if (!f) return false;
    const void* image = BlockLoad(stored, false);
    if (BaseType(f->type) == M4Str) {
      B4GetStr(stored, image, field, value);
    } else {
      M4DToHStr(static_cast<const char*>(image) + f->fo, M4Type(f->type), short(f->length), value, 0);
    }
    return true;
  }
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().find(FieldKey(company, block, field));
  if (at == Fields().end()) return false;
  value.copy_data(at->second.text.data(), int(at->second.text.size()));
  return true;
}

bool M4BlockExists(int company, const char* block) {
  if (StoredBlock(company, block)) return true;
  std::lock_guard<std::mutex> hold(blocks_mutex);
  auto at = Fields().lower_bound(FieldKey(company, block, ""));
  return at != Fields().end() && std::get<0>(at->first) == company && std::get<1>(at->first) == block;
}

void M4BlockSetInt(int company, const char* block, const char* field, int64_t value) {
  if (BlockDesc* stored = StoredBlock(company, block)) {
    InstallationCompanyScope scope(company, stored);
    const FieldDesc* f = StoredField(stored, field);
    if (!f || !IsNumberType(f->type)) return;
    UpdateStored(stored, [&](void* image) {
      switch (f->type) {
        case M4Int: case M4Mark: case M4Set: {
          const int16_t v = int16_t(value);
          B4Set(stored, image, int(f - BlockFields(stored)), &v);
          break;
        }
        case M4ULong64: B4SetUInt64(stored, image, field, uint64_t(value)); break;
        default: B4SetLong(stored, image, field, int32_t(value));
      }
    });
    return;
  }
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields()[FieldKey(company, block, field)].number = value;
  }
  OnBlockChange();
}

void M4BlockSetText(int company, const char* block, const char* field, const hstring& value) {
  if (BlockDesc* stored = StoredBlock(company, block)) {
    InstallationCompanyScope scope(company, stored);
    const FieldDesc* f = StoredField(stored, field);
    if (!f) return;
    UpdateStored(stored, [&](void* image) {
      if (BaseType(f->type) == M4Str) B4SetStr(stored, image, field, value);
      else M4DFromStr(static_cast<char*>(image) + f->fo, M4Type(f->type), short(f->length), value, 0, 0);
    });
    return;
  }
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields()[FieldKey(company, block, field)].text.assign(value.data() ? value.data() : "", size_t(value.length()));
  }
  OnBlockChange();
}

void M4BlockClearAll() {
  {
    std::lock_guard<std::mutex> hold(blocks_mutex);
    Fields().clear();
  }
  OnBlockChange();
}
