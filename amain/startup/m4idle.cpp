#include "startup/m4idle.h"

void InitIdleTasks(int) {}

void OnApplication(int) {}
