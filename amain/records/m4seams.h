// What the records layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

// The engine's history clean-up: whether this is the tool product.
void InitRecordsSeams();
