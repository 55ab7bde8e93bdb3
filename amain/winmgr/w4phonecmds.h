// Telephone calls placed, transferred, picked up and hung up from the
// windows and the scripts: through the built-in SIP phone when the machine
// prefers it and it is present, else through an exchange, which a client
// asks its server to use. A dial string that could change an exchange's
// command (phone/p4pbx.h DialStringAllowed) goes nowhere. Main thread only.
#pragma once

class hstring;

// Call methods: the Asterisk exchange, the mobile-call service, the
// Switchvox exchange, automatic.
constexpr int kCallAsterisk = 6, kCallMobile = 15, kCallSwitchvox = 16, kCallAutomatic = 20;

// Places a call to number by method (automatic: resolved from the
// machine's "PreferredCallingMethod" and the exchanges available).
void OutboundCall(const hstring& number, int method);
void SIPTransferCall(const hstring& target);
void SIPHangup(const hstring& call);
void SIPPickCall(const hstring& call);
// Calls the support line: through the built-in SIP phone when present,
// else (or when that fails) an automatic call.
void CallSupport();
// The method an automatic call resolves to for the preference (exposed
// for tests).
int ResolveCallMethod(int preference, int method);
