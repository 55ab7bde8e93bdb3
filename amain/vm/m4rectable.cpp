#include "vm/m4rectable.h"

#include <atomic>

namespace rectable_detail {

std::atomic<const RecordAccess*> g_access{nullptr};

}  // namespace rectable_detail

using rectable_detail::g_access;

const RecordAccess* SetRecordAccess(const RecordAccess* access) { return g_access.exchange(access); }
