// What the start-up layer lends the network layer: the cloud node's and
// the remote-backup server's settings and the idle tasks of the web
// sessions' collection and the card-payment link's poll. Run by
// InstallLayerSeams.
#pragma once

void InitStartupNetSeams();
