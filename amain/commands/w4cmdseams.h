// The seams the window shell fills in lower layers.
#pragma once

// The login's loading of the mail tags; the window built-ins' commands.
void InitCommandsSeams();
