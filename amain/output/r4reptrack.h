// The mouse in a report window: a press on the report's own content and
// the release of a press on one of its links. Least form until the report
// windows are built: a press is refused and a release does nothing.
#pragma once

#include <cstdint>

// A press at point in report window wn; true when the report took it (it
// then set the track state itself).
bool Rep2Hit(int wn, int32_t point, bool shift, bool doubleClick);
// The release of a press on a link of the report (track mode 40).
void EndTrackRep(int wn, int32_t point, bool doubleClick);
