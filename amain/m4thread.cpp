#include "m4thread.h"

namespace {
thread_local int t_thread_id = -1;
}  // namespace

void SetThreadID(int id) { t_thread_id = id; }
int GetThreadID() { return t_thread_id; }
bool IsMainThread() { return t_thread_id == 0; }
