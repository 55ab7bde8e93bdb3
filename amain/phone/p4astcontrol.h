// Calls placed, picked up, transferred and hung up through an Asterisk
// exchange (manager actions Originate, Redirect and Hangup) for a user
// named by an extension id ("201" or "201@host"), and the pick-up list:
// the ringing calls with the channel a pick-up redirects.
//
// Targets are checked before anything is sent: a phone number (digits,
// blanks and "+*#()-") or an extension at the connection's own host; an
// extension id is a short name of letters, digits and "*#+_.-". At most 20
// originates a minute leave for one extension (the rest are refused,
// logged). Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class hstring;
struct ast_data;

// Originate (kind 2) from the extension to the target; the target string
// holds the number as dialled afterwards. False when nothing was sent.
bool AstOriginate(const std::string& extensionId, std::string& target);
// Redirect of a listed ringing call to the extension (kind 5).
bool AstPickCall(const std::string& extensionId, const std::string& callId);
// Redirect of the other party of the extension's call to the target (kind 5).
bool AstTransferCall(const std::string& extensionId, std::string& target);
// Hangup of the call's channel (kind 7).
bool AstHangup(const std::string& callId);

// The pick-up list.
struct AstPickupEntry {
  std::string callId, channel;
};
void AddPickupEntry(std::string_view callId, std::string_view channel);
void RemovePickupEntry(std::string_view callId);
// Without keep, the call's item is ended (status 8, pushed, removed) and
// the entry unlinked; the entry (a copy) is returned when found.
bool GetAndUnlinkExtension(const std::string& callId, bool keep, AstPickupEntry* out);
size_t ExtensionListSize();
void ClearPickupList();
