// What the start-up layer lends the network layer: the cloud node's and
// the remote-backup server's settings, the idle tasks of the web
// sessions' collection and the card-payment link's poll, and for the line
// commands the record text of imports and exports and the timed text
// backup. Run by InstallLayerSeams.
#pragma once

void InitStartupNetSeams();
