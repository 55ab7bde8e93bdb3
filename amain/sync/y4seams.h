// What the sync layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs. The
// start-up layer fills the round's own hooks (sync/y4syncround.h: the idle
// task) after this.
#pragma once

void InitSyncSeams();
