// What the server layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any thread serves.
#pragma once

// The engine's login journal (whether it is kept, and the user's sign)
// and the network layer's dispatch of client requests.
void InitServerSeams();
