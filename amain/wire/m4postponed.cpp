#include "wire/m4postponed.h"

#include "base/m4alloc.h"

namespace {

handle_dummy_struct* g_replyBuffer = nullptr;
PostponedEvent* g_postponed = nullptr;  // main thread only
bool g_treating = false;

}  // namespace

handle_dummy_struct*& ReplyBufferSlot() { return g_replyBuffer; }

void PushPostponedEvent(int32_t kind, int32_t socket, void* data) {
  auto* e = static_cast<PostponedEvent*>(m4malloc(int(sizeof(PostponedEvent))));
  *e = PostponedEvent{g_postponed, kind, socket, data};
  g_postponed = e;
}

PostponedEvent* TakePostponedEvent() {
  PostponedEvent* e = g_postponed;
  if (e) g_postponed = e->next;
  return e;
}

bool TreatingEvent() { return g_treating; }
void SetTreatingEvent(bool treating) { g_treating = treating; }
