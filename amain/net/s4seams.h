// What the network layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

// The records layer's main-thread events (the block cache's hand-over)
// and the script-job threads its database reopen pauses and clears.
void InitNetSeams();
