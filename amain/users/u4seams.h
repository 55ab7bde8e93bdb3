// What the users layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

// The engine's history keeping: record ids as text, the user's sign.
void InitUsersSeams();
