// Planner views: the services the idle work calls.
//
// Stand-in until the planner views are built: no planner window is open,
// so its idle step has nothing to track.
#pragma once

// The planner windows' idle step (tracks the current activity).
void IdleTrackActivity();
