// What the sync layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

// The engine's unique-key check: the company a register is kept under.
void InitSyncSeams();
