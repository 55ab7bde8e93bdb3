// The seams the window shell fills in lower layers.
#pragma once

// The login's loading of the mail tags.
void InitCommandsSeams();
