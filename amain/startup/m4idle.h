// The idle-task list and the application hooks of the start-up and the
// shut-down.
//
// Stand-in until the idle-task scheduler is built: no task is listed and
// no hook runs.
#pragma once

void InitIdleTasks(int flag);
// 0 start-up, 1 shut-down, 2 start-up complete.
void OnApplication(int hook);
