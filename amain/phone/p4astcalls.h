// What an Asterisk exchange sends on its manager link: the byte stream cut
// into messages (four line ends in a row end one; TrixBox's tagged form
// converted to lines), responses handed to the connection, events of PBX
// type 0 turned directly into call items, events of the other Asterisk
// kinds followed channel by channel: each channel a record of the
// connection's channel table (256 buckets by a hash of its Uniqueid), dial
// and bridge events linking them, and each change a user should see
// published as a call item of kind 2 keyed by the leading channel's
// Uniqueid (ringing 12, connected 5, ended: status 8 and removed), with the
// connected-call and ended-call hooks.
//
// Outside input is bounded: a message unended past 64 KiB closes the link
// (logged; it reconnects as after a close); at most 100,000 channel records
// per link and 100,000 bridge entries (the oldest dropped, logged). A
// record that goes is unlinked from every partner first.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "base/m4thread.h"

struct ast_data;
struct AstCall;
struct CallItem;

// Bytes received on a socket of kind 19.
void HandleAstEvent(socket_ref socket, const char* data, size_t count);
// Cuts data (after the connection's remainder) into messages and routes
// each.
void DispatchAsteriskMessage(ast_data* astdatap, const char* data, size_t count);
void HandleSingleAstMessage(ast_data* astdatap, const std::string& message);
// The value of field (e.g. "Uniqueid") of a message, cut to size - 1.
std::string GetAstMessageItem(const std::string& message, const char* field, size_t size);
// Whether the message's first line is exactly name ("Event: Hangup").
bool IsAstMessage(const std::string& message, const char* name);
// TrixBox's tagged message as "Event: " lines.
std::string ConvertTaggedAstMessage(const std::string& message);
void ParseAsteriskPhoneNumber(std::string& text);
void ParseAsteriskChannel(const ast_data* astdatap, std::string& text);
bool IsChannelKnownSIPUser(const std::string& parsed);
void HandleUserEventMsg(ast_data* astdatap, const std::string& message);

// The channel tracking of the newer kinds.
void HandleSingleEvent(ast_data* astdatap, const std::string& message);
AstCall* GetAstCall(ast_data* astdatap, const std::string& uniqueid);
// The bucket of a Uniqueid (0 to 255).
unsigned AstBucket(const std::string& uniqueid);
void ParseAstCallNumber(const ast_data* astdatap, AstCall* call, const std::string& callerId, bool combined,
                        bool force);
bool HasMasqOrZombieChannels(const ast_data* astdatap, const AstCall* call);
// Frees a connection's channel records (with the bridge entries of none).
void ClearAstCalls(ast_data* astdatap);
// The number of bridge entries (tests).
size_t AstBridgeCount();
void ClearAstBridges();
