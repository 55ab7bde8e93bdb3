// What the script layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any thread runs scripts.
#pragma once

// The engine's data observers run their routines here.
void InitVmSeams();
