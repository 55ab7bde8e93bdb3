// The queue-status report (UI text 37300) and the SIP peer report (38300)
// of the Asterisk-kind exchanges. They run on a report thread (on the main
// thread they only say so through the trace): "flags[0]" shows only idle
// queues or answering peers, "flags[1]" every queue member (not only the
// known users), "ArtMode" the detailed layout, "f1" the connection codes
// to ask (empty: every open one).
#pragma once

class record;

void AsteriskQueueStatusRn(const record& spec);
void AsteriskPeersRn(const record& spec);
