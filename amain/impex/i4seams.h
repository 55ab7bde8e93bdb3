// What the import and export layer lends to the layers below it:
// registered once at start-up (and by the test set-ups) before any other
// thread runs.
#pragma once

// The records layer's imports, text-backup writers and attachment files.
void InitImpexSeams();
