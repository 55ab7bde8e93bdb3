// Opening a line found by the script-source search of the developer
// tools. Main thread only.
#pragma once

// Called with the search window when the user opens a found line. There
// is no source editor to open it in on this platform: nothing is done.
void EditFoundQslFile(int wn);
