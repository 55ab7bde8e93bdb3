// What the web layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before the main thread serves.
#pragma once

// The network layer's dispatch hands the web port's requests (and the
// cloud controller's over the poll channel) to the web server.
void InitWebSeams();
