#include "vm/m4rectable.h"

#include <atomic>

namespace {

std::atomic<const RecordAccess*> g_access{nullptr};

}  // namespace

const RecordAccess* GetRecordAccess() { return g_access.load(std::memory_order_acquire); }

const RecordAccess* SetRecordAccess(const RecordAccess* access) { return g_access.exchange(access); }
