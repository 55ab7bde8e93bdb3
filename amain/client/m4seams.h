// What the client layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before the main thread serves.
#pragma once

// The network layer's dispatch hands the server's frames to the client;
// the engine's history clean-up asks for the company's program mode and
// its byte-order overflows are reported here.
void InitClientSeams();
