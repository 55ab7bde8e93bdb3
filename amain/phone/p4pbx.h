// What the server's telephony requests ask of the exchange side: the PBX
// kinds available, the queues of PBX hosts, a user's SIP data, hanging a
// call up, and a mobile device's token handed to the business logic.
//
// This program keeps no exchange connection yet (no Asterisk manager link,
// no PBX connection records): the exchange answers are those of a server
// without one. Main thread only.
#pragma once

#include <string>
#include <vector>

class hstring;
struct m4area;
struct mem_reader;

// The three PBX kinds a client may use: the Asterisk manager connection is
// up (never here), a kind-1 and a kind-2 gateway client is registered.
// Each flag only when its pointer is given.
void Do_GetPBXTypesAvailable(bool* asterisk, bool* gateway1, bool* gateway2);

// Reads the comma-separated PBX host list from in and writes the queue
// entries of the open PBX connections of those hosts into out, the 16-bit
// entry count in front; with no open connection the count is 0.
void Do_GetSipQueuesAvailable(mem_reader& in, m4area* out);

// The current user's SIP data: user name, password, comma-separated PBX
// hosts, SIP identities and own SIP address. True when hosts, user name
// and identities are all known; without PBX connections none are.
bool GetUserSIPData(std::string* user, std::string* password, std::string* hosts, std::string* identities,
                    std::string* ownAddress);

// Hangs the call up on the Asterisk exchange; without a manager connection
// there is nothing to hang up (logged at verbose level).
void Make_SIPHangup(const hstring& call);

// The call requests of a user, acting from the user's SIP code (empty:
// the session carries no SIP code yet). Without an exchange connection,
// and for an empty SIP code, nothing is dialled: each logs why at the
// verbose level.
void Make_SIPOutboundCall(const std::string& sipCode, const hstring& number);
void Make_SIPTransferCall(const std::string& sipCode, const hstring& target);
void Switchvox_MakeCall(const std::string& sipCode, const hstring& number);
void Make_SIPPickCall(const std::string& sipCode, const hstring& call);
void Make_MiniOutboundCall(const hstring& number);

// A dial string goes to an exchange's command line: only a number or a SIP
// address (letters, digits, " +*#@._:/=()-", at most 80 bytes) passes; a
// line end or other control byte, a quote, "," ";" "|" "&" "<" ">" or "\"
// could add commands or fields of its own and is refused.
bool DialStringAllowed(const hstring& text);
// Which exchange kinds this program can use (each flag only when given):
// the Asterisk manager link, the first and the second gateway kind.
void GetPBXTypesAvailable(bool* first, bool* second, bool* third);
// The built-in SIP phone: never part of this build, so there is no phone
// core and a call through it fails with its reason in error.
bool ShouldUseLinPhone();
bool Make_LinPhoneOutboundCall(const hstring& number, std::string* error);
// The exchange operations asked for since the last reset, one line each
// ("asterisk <code> <number>", "mobile <number>", "switchvox <code>
// <number>", "transfer <code> <target>", "pick <code> <call>", "hangup
// <call>"), refused dial strings included as "refused <text>".
const std::vector<std::string>& ExchangeCalls();
void ClearExchangeCalls();

// Caller identification: the contact of a phone number in the main CRM
// company. Contacts are not searched by number yet: never found, the
// outputs empty.
bool Do_IdentifyCallerWithSettings(const hstring& number, std::string* code, std::string* name,
                                   std::string* matched);
// Sets a field of the contact of a phone number; not stored while
// contacts are not found by number (logged).
void Do_UpdateContactByCallerId(const hstring& number, const char* field, const char* value);
// A position report of the user; no position alerts yet (logged).
void HandlePositionAlert();

// Hands a device token (the area, taken over) and two texts to the script
// routine "UpdateDeviceTokenForUser" (first text, second text, a reference
// to the area) when the loaded objects define it; else the area is freed.
// True when the routine ran.
bool Do_UpdateDeviceTokenForUser(m4area* token, const unsigned char* first, const hstring& second);

// The phone client's state for the phone window's indicator: true with its
// colour pattern when it reports one. No phone client runs yet: false.
bool GetPBXClientState(int* pattern);
