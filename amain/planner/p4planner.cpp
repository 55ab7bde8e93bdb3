#include "planner/p4planner.h"

void IdleTrackActivity() {}
