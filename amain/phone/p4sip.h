// The telephone queues and SIP accounts of the list windows
// "SIPQueuesTClass" and "SIPProxiesTClass": logging in and out.
#pragma once

// Logs the user in to (login) or out of the queue selected in wn, or
// registers or unregisters the selected account; nothing without the
// softphone or without a selected row.
void SipLoginLogout(int wn, bool login);
