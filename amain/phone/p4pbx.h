// What the server's telephony requests ask of the exchange side: the PBX
// kinds available, the queues of PBX hosts, a user's SIP data, hanging a
// call up, and a mobile device's token handed to the business logic.
//
// The exchange kinds ("PBXType" of a "PBXConnectionVc" record): 0, 1, 2,
// 3, 4, 8 and 10 are Asterisk kinds (4 TrixBox; 0, 1, 2 and 4 the older
// event formats; 8 and 10 record calls; 10 the newest), 5 Switchvox, 7
// Mobiltek, 9 3CX. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phone/p4callerid.h"

class hstring;
struct m4date;
struct m4val;
struct M4TimeRec;
struct m4area;
struct mem_reader;

bool IsAsteriskPbxType(int16_t type);
bool IsTrixBoxPbxType(int16_t type);
bool IsPre16AsteriskPbxType(int16_t type);
bool IsCallRecordingAsteriskType(int16_t type);
bool IsNewAsteriskPbxType(int16_t type);
bool Is3CXPbxType(int16_t type);
bool IsAsteriskPbxRule(int16_t ruleType);

// The three PBX kinds a client may use: an Asterisk manager connection is
// logged in, a kind-1 and a kind-2 gateway client is registered.
// Each flag only when its pointer is given.
void Do_GetPBXTypesAvailable(bool* asterisk, bool* gateway1, bool* gateway2);

// Reads the comma-separated PBX host list from in and writes the queue
// entries of the open PBX connections of those hosts into out, the 16-bit
// entry count in front; with no open connection the count is 0.
void Do_GetSipQueuesAvailable(mem_reader& in, m4area* out);

// The session user's exchange connection codes ("AstPBXConnection", comma-
// separated; empty: every open Asterisk-kind exchange) when the user uses
// the softphone ("LinPhonef"); false (out empty) otherwise.
bool GetCurUserPBXConnections(std::string& out);
// The session user's SIP data: user name, password, comma-separated
// exchange hosts, one SIP identity per host and the own SIP address ("sip:"
// + SIP code). True when hosts, user name and identities are all known;
// false, nothing touched, for a user without the softphone.
bool GetUserSIPData(std::string* user, std::string* password, std::string* hosts, std::string* identities,
                    std::string* ownAddress);

// Hangs the call up on the Asterisk exchange.
void Make_SIPHangup(const hstring& call);

// The call requests of a user, acting from the user's SIP code (the
// extension id): placed, transferred and picked up on the Asterisk
// exchange (phone/p4astcontrol); an empty SIP code dials nothing (logged).
void Make_SIPOutboundCall(const std::string& sipCode, const hstring& number);
void Make_SIPTransferCall(const std::string& sipCode, const hstring& target);
// Runs "SwitchvoxMakeCall" (number, own SIP code) once for every open
// Switchvox connection; false when there is none.
bool Switchvox_MakeCall(const std::string& sipCode, const hstring& number);
void Make_SIPPickCall(const std::string& sipCode, const hstring& call);
void Make_MiniOutboundCall(const hstring& number);

// A dial string goes to an exchange's command line: only a number or a SIP
// address (letters, digits, " +*#@._:/=()-", at most 80 bytes) passes; a
// line end or other control byte, a quote, "," ";" "|" "&" "<" ">" or "\"
// could add commands or fields of its own and is refused.
bool DialStringAllowed(const hstring& text);
// Which exchange kinds this program can use, at a client of a server
// those of the server (each flag only when given):
// the Asterisk manager link, the first and the second gateway kind.
void GetPBXTypesAvailable(bool* first, bool* second, bool* third);
// The built-in SIP phone (phone/p4linphone): whether its core runs, and a
// call through its default account; without a core the call fails with
// its reason in error.
bool ShouldUseLinPhone();
bool Make_LinPhoneOutboundCall(const hstring& number, std::string* error);
// The exchange operations asked for since the last reset, one line each
// ("asterisk <code> <number>", "mobile <number>", "switchvox <code>
// <number>", "transfer <code> <target>", "pick <code> <call>", "hangup
// <call>"), refused dial strings included as "refused <text>".
const std::vector<std::string>& ExchangeCalls();
void ClearExchangeCalls();

// Transfers the user's call: through the Mobiltek service when an open
// exchange of kind 7 exists (the script routine "MobiltekRedirect" with the
// target and the user's mobile number), else on the Asterisk exchange.
void Make_TransferCall(const std::string& sipCode, const hstring& target);
void MobiltekTransferCall(const std::string& target);
// DTMF digits for the built-in SIP phone; without it nothing.
void PBXSendDTMF(const std::string& digits);
// A position report (request 107): a "PositionAlertVc" record with the
// first value as its longitude, the second as its latitude and the third
// as its altitude, an alarm pointing at it to the desktop clients' users
// (shown here outside a server), and the log line "Position received:
// Latitude: ... Longitude: ... Altitude: ... Time: <date> <hh:mm:ss>".
void HandlePositionAlert(const m4val& first, const m4val& second, const m4val& third, const m4date& date,
                         const M4TimeRec& time);

// Hands a device token (the area, taken over) and two texts to the script
// routine "UpdateDeviceTokenForUser" (first text, second text, a reference
// to the area) when the loaded objects define it; else the area is freed.
// True when the routine ran.
bool Do_UpdateDeviceTokenForUser(m4area* token, const unsigned char* first, const hstring& second);


// The telephone exchange's events of the idle tick: the desktop's own SIP
// phone is iterated (the server's manager link reads its events on its
// socket).
void PBXHandleEvents();
