// Threads and per-thread state.
#pragma once

// The small thread number: the allocator context index; 0 on the main
// thread.
void SetThreadID(int id);
int GetThreadID();
bool IsMainThread();
