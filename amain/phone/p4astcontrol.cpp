#include "phone/p4astcontrol.h"

#include <cctype>
#include <cstring>
#include <list>

#include "base/hstring.h"
#include "base/m4log.h"
#include "files/f4log.h"
#include "phone/p4astcalls.h"
#include "phone/p4asterisk.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"

namespace {

std::list<AstPickupEntry> g_pickups;
constexpr size_t kMaxPickups = 10000;
constexpr size_t kMaxOriginatesPerMinute = 20;

bool ExtensionNameAllowed(const std::string& ext) {
  if (ext.empty() || ext.size() > 39) return false;
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("*#+_.-", c)) return false;
  return true;
}

bool PhoneChars(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+*# ()-", c)) return false;
  return true;
}

// The extension and its connection (Algorithms of the choice): null when
// none; with no connection at all the links are started again.
ast_data* Choose(const std::string& id, std::string* extension) {
  const size_t at = id.find('@');
  *extension = id.substr(0, at);
  ast_data* d = FindAstConnection(at == std::string::npos ? std::string() : id.substr(at + 1));
  if (!d) {
    SIPServerInit();
    return nullptr;
  }
  return d->sockidx >= 0 ? d : nullptr;
}

// Rewrites the target as the exchange dials it; false (logged) for a
// target that is no phone number and no extension of the connection.
bool Target(const ast_data* d, std::string& target, bool originate) {
  hstring h;
  h.copy_data(target.data(), int(target.size()));
  bool ok = DialStringAllowed(h);
  if (ok && PhoneChars(target)) {
    if (target[0] == '+') target = "00" + target;
    if (originate && !d->extlineprefix.empty()) target = d->extlineprefix + target;
    std::string digits;
    for (char c : target)
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    target = digits;
    ok = !target.empty() && ExtensionNameAllowed(target);
  } else if (ok) {
    const size_t at = target.find('@');
    ok = at != std::string::npos && target.substr(at + 1) == d->host && ExtensionNameAllowed(target.substr(0, at));
    if (ok) target = target.substr(0, at);
  }
  if (!ok) AstLog("Asterisk: Error: call target refused: " + AstShown(target), kVerbSilent);
  return ok;
}

bool EmptyParties(const std::string& id, const std::string& target, const char* verb) {
  if (id.empty()) {
    AstLog("Asterisk: Error: Empty fromid" + std::string(verb) + (target.empty() ? "empty callerid" : AstShown(target)),
        kVerbDebug);
    return true;
  }
  if (target.empty()) {
    AstLog("Asterisk: Error: " + AstShown(id) + verb + "empty callerid", kVerbDebug);
    return true;
  }
  return false;
}

bool RateAllowed(ast_data* d, const std::string& extension) {
  const uint32_t now = AsteriskNow();
  std::deque<uint32_t>& sent = d->originates[extension];
  while (!sent.empty() && uint32_t(now - sent.front()) >= 60000) sent.pop_front();
  if (sent.size() >= kMaxOriginatesPerMinute) {
    AstLog("Asterisk: Error: originate from " + AstShown(extension) + " refused: more than 20 calls a minute", kVerbSilent);
    return false;
  }
  sent.push_back(now);
  if (d->originates.size() > 10000) d->originates.clear();
  return true;
}

}  // namespace

bool AstOriginate(const std::string& id, std::string& target) {
  if (EmptyParties(id, target, " tried to call ")) return false;
  std::string extension;
  ast_data* d = Choose(id, &extension);
  if (!d) return false;
  if (!ExtensionNameAllowed(extension)) {
    AstLog("Asterisk: Error: extension refused: " + AstShown(extension), kVerbSilent);
    return false;
  }
  if (!Target(d, target, true) || !RateAllowed(d, extension)) return false;
  const std::string ext = AstCut(extension, 39), to = AstCut(target, 39);
  return AstSendAction(d,
                       "Action: Originate\r\nChannel: SIP/" + ext + "\r\nContext: Korvelheim\r\nExten: " + to +
                           "\r\nPriority: 1\r\nCallerid: " + ext + "\r\nTimeout: 30000\r\n",
                       kAstOriginate);
}

bool AstPickCall(const std::string& id, const std::string& callId) {
  if (id.empty()) {
    AstLog("Asterisk: Error: Empty fromid tried to pick up call ", kVerbDebug);
    return false;
  }
  std::string extension;
  ast_data* d = Choose(id, &extension);
  if (!d || !ExtensionNameAllowed(extension)) return false;
  AstPickupEntry entry;
  if (!GetAndUnlinkExtension(callId, true, &entry) || entry.channel.empty()) return false;
  if (!AstValueAllowed(entry.channel, "channel")) return false;
  return AstSendAction(d,
                       "Action: Redirect\r\nChannel: " + AstCut(entry.channel, 39) +
                           "\r\nContext: Korvelheim\r\nExten: " + AstCut(extension, 39) + "\r\nPriority: 1\r\n",
                       kAstRedirect);
}

bool AstTransferCall(const std::string& id, std::string& target) {
  if (EmptyParties(id, target, " tried to transfer call to ")) return false;
  std::string extension;
  ast_data* d = Choose(id, &extension);
  if (!d || !Target(d, target, false)) return false;
  CallItem* item = M4GetCallByNumberFromQueue(2, id, 0);
  if (!item) return false;
  auto begins = [&extension](const std::string& number) {
    if (number.size() < extension.size()) return false;
    for (size_t i = 0; i < extension.size(); i++)
      if (std::tolower(static_cast<unsigned char>(number[i])) != std::tolower(static_cast<unsigned char>(extension[i])))
        return false;
    return true;
  };
  const bool callerIsUser = begins(item->callerNumber), recipientIsUser = begins(item->recipientNumber);
  std::string channel;
  if (!callerIsUser) {
    channel = item->channel[1];
    if (channel.empty()) {
      AstCall* call = GetAstCall(d, item->textKey);
      if (!call) return false;
      channel = call->channel;
    }
  } else if (!recipientIsUser) {
    channel = item->channel[2];
    if (channel.empty()) {
      AstCall* call = GetAstCall(d, item->textKey);
      if (!call) return false;
      channel = call->peerchannel;
    }
  } else {
    channel = item->channel[0];
  }
  if (channel.empty() || !AstValueAllowed(channel, "channel")) return false;
  return AstSendAction(d,
                       "Action: Redirect\r\nChannel: " + AstCut(channel, 39) + "\r\nContext: Korvelheim\r\nExten: " +
                           AstCut(target, 39) + "\r\nPriority: 1\r\n",
                       kAstRedirect);
}

bool AstHangup(const std::string& callId) {
  CallItem* item = M4GetCallFromQueue(2, callId, false);
  if (!item) return false;
  ast_data* d = nullptr;
  std::string channel;
  if (!item->channel[0].empty()) {
    channel = item->channel[0];
    d = FindAstConnection(std::string());
  } else {
    auto hostOf = [](const std::string& number) {
      const size_t at = number.find('@');
      return at == std::string::npos ? std::string() : number.substr(at + 1);
    };
    std::string host = hostOf(item->callerNumber);
    if (!host.empty()) d = FindAstConnection(host);
    if (!d && !(host = hostOf(item->recipientNumber)).empty()) d = FindAstConnection(host);
    if (!d) return false;
    AstCall* call = GetAstCall(d, AstCut(callId, 255));
    if (!call || call->channel.empty()) return false;
    channel = call->channel;
  }
  if (!d || d->sockidx < 0 || !AstValueAllowed(channel, "channel")) return false;
  return AstSendAction(d,
                       "Action: Hangup\r\nChannel: " + AstCut(channel, 39) + "\r\nContext: Korvelheim\r\nPriority: 1\r\n",
                       kAstHangup);
}

void AddPickupEntry(std::string_view callId, std::string_view channel) {
  for (AstPickupEntry& e : g_pickups)
    if (e.callId == callId) {
      e.channel.assign(channel);
      return;
    }
  g_pickups.push_back({std::string(callId), std::string(channel)});
  if (g_pickups.size() > kMaxPickups) g_pickups.pop_front();
}

void RemovePickupEntry(std::string_view callId) {
  g_pickups.remove_if([callId](const AstPickupEntry& e) { return e.callId == callId; });
}

bool GetAndUnlinkExtension(const std::string& callId, bool keep, AstPickupEntry* out) {
  if (!keep) {
    if (CallItem* item = M4GetCallFromQueue(2, callId, false)) {
      item->status = 8;
      Send_CallItem(*item);
      (void)M4GetCallFromQueue(2, callId, true);
    }
  }
  for (auto it = g_pickups.begin(); it != g_pickups.end(); ++it) {
    if (it->callId != callId) continue;
    if (out) *out = *it;
    if (!keep) g_pickups.erase(it);
    return true;
  }
  return false;
}

size_t ExtensionListSize() { return g_pickups.size(); }
void ClearPickupList() { g_pickups.clear(); }
