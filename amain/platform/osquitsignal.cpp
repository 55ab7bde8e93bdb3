#include "platform/osquitsignal.h"

#include <atomic>

namespace os_quit_detail {
constinit std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace os_quit_detail

void OSNoteQuitSignal(int signal) { os_quit_detail::g_quitSignal.store(signal); }
