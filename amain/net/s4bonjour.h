// Service discovery of servers on the local network (DNS-SD, service type
// "_tarno._tcp"): a server announces itself, a client browses for servers
// and keeps what it finds as offers for its login window's server list.
//
// Each library operation (registration, browse, resolve) has a slot of the
// socket table of kind 20 holding its reference (kind_data[0]), its
// operation (kind_data[1]: 0 registration, 1 browse, 2 resolve), the
// pending flag (kind_data[2]) and the slot's open serial (kind_data[3],
// new each time a slot is adopted, so that a reused slot number is never
// taken for the operation that held it before).
//
// Flow: the listener finds a discovery slot readable, sets its pending
// flag, stops watching it and posts one event (BonjourSlotReadable); the
// main thread processes the library's result (TreatBonjourSocket), which
// runs the callbacks, then watches the slot again. The sender posts a
// timer event (socket -1) when a resolve expires or a lost registration is
// due again (BonjourSenderRound); the main thread treats it (BonjourTick).
//
// Bounds: at most 4 resolves at once (others wait in a queue of 64), each
// freed after 10 s; at most 256 servers kept; a registration the library
// drops is made again every 30 s. Found servers are only offered: nothing
// connects to one by itself.
//
// Threads: everything here runs on the main thread, but for the three
// functions that say REQUIRES the server mutex. With the marker "EnabNoBo"
// nothing registers, browses or withdraws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"

constexpr const char* kDiscoveryServiceType = "_tarno._tcp";
constexpr int kMaxResolves = 4;
constexpr int kResolveLifeMs = 10000;
constexpr int kMaxDiscovered = 256;
constexpr int kRegistrationRetryMs = 30000;
// The wait before a failed or lost registration or browse is tried again:
// kRegistrationRetryMs, or the milliseconds of TARNO_DISCOVERY_RETRY_MS
// (100 to 30000), read once. Tests of a whole server process shorten the
// wait with it instead of waiting half a minute for each retry.
int RegistrationRetryMs();

// Start-up: the event handler, and the compatibility library's warning
// about this program is switched off.
void InitializeBonjour();
// Announces this server (TXT record: net/s4bonjourtxt.h) on port, the
// client port. A failure is logged once ("service discovery unavailable
// (error N)") and tried again every 30 s
// (RegistrationRetryMs).
void RegisterBonjourService(const std::string& dbid, const std::string& desc, int port);
// RegisterBonjourService with this database's identifier and the first
// company's name; called when the client listener opens.
void AnnounceThisServer(int port);
// Withdraws the announcement (and its retries). Must not be called with
// the server mutex held.
void UnRegBonjourService();
// Starts browsing for servers (the socket layer started first).
void FindTarnoServerWithBonjour();
// Processes the pending library result of a discovery slot.
void TreatBonjourSocket(socket_ref ref);
// Expires resolves, starts waiting ones and retries the registration.
void BonjourTick();

// REQUIRES the server mutex. Deallocates the slot's reference (which
// closes its descriptor) and forgets the descriptor; called when a
// discovery slot is freed.
void FreeBonjourData(socket_ref ref);
// REQUIRES the server mutex. Listener: true when an event must be posted
// for the readable slot (the first time only, until it is treated).
bool BonjourSlotReadable(socket_ref ref);
// REQUIRES the server mutex. Sender: posts the timer event when due;
// returns the milliseconds until the next due time, -1 when none.
int64_t BonjourSenderRound(int64_t now_ms);

// A server found on the network. Texts are cut to the sizes kept (host
// 63, host copy 61, description 61, identifier 63 bytes).
struct DiscoveredServer {
  std::string host;
  int32_t port = 0;
  std::string host_copy;
  std::string desc;
  std::string dbid;
};
// In discovery order; matched by identifier, updated, never removed.
const std::vector<DiscoveredServer>& DiscoveredServers();
// Called on the main thread when a new server is added (the login window
// refreshes its list); null for none.
void SetDiscoveryListener(void (*on_new_server)());

// One row of a login window's server list: the value chosen, the text
// shown and the row's flag (10000 the configured server, 0 a found one).
struct ServerListRow {
  std::string value;
  std::string text;
  int32_t flag = 0;
};
struct ServerListContext {
  std::string configured_address;  // "Serv1Addr" of "ProgramStatusBlock"
  std::string configured_port;     // "Serv1Port"
  std::string configured_label;    // user-interface text 22015
  int32_t front_compile_type = 0;  // 7 and 12 show no address after the label
  bool welcome_screen = false;     // the product shows a welcome screen
  std::string window_class;
  bool in_request = false;         // the thread's send level is not 0
};
// The rows a login window shows: the configured server, then the servers
// found, in discovery order.
std::vector<ServerListRow> DynamicServerRows(const ServerListContext& context);

// Tests: forgets every found server and the registration wanted, and
// sets the clock the expiry and retry times are taken from (null: the
// socket layer's millisecond clock).
void ResetDiscoveryForTest(int64_t (*clock_ms)());
