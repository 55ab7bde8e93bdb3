// What the records layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

// The engine's hooks: what follows each write (history, observers, trace),
// whether this is the tool product (history clean-up),
// packed value texts, subset indexes and the register's "RecordInIndex"
// rule, field texts for record dumps, installation settings of the hot
// copy.
void InitRecordsSeams();
