// Presses in the resource planners the core draws itself: day titles,
// resource labels, booking bars (their body or an edge) and empty planner
// space, and the labels of the resource-type month planner.
#pragma once

#include <cstdint>

// True when the press at point (window coordinates) was a planner's.
bool HitResPlanner(int wn, int32_t point);
