// The live-state reports of the Asterisk-kind exchanges: per queue its
// members and waiting callers, per exchange its SIP peers. A report runs
// on a report thread: it asks the exchanges over their manager links with
// actions whose ActionID carries the report's tag (the thread's id), the
// answering events arrive on the main thread and are collected under that
// tag, and the report waits until every asked exchange has finished
// answering (at most 60 seconds) before it prints what came.
//
// The requests are guarded by one mutex: a request lives from its
// report's start to its end, cancellation or replacement; events that
// arrive after that (or after the wait ended) find no request and are
// dropped.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class record;
struct ast_data;

// What the answers of the exchanges bring.
struct AstQueueMember {
  std::string name, location, membership;
  int32_t penalty = 0, callsTaken = 0, lastCall = 0, status = 0, paused = 0;
  bool knownUser = false;
};

struct AstQueueCaller {
  int32_t position = 0, wait = 0;
  std::string channel, caller, callerName;
};

struct AstQueueRecord {
  std::string host, queue;
  int32_t max = 0, calls = 0, holdtime = 0, completed = 0, abandoned = 0, serviceLevel = 0, serviceLevelPerf = 0,
          weight = 0;
  std::list<AstQueueMember> members;
  std::list<AstQueueCaller> callers;
};

struct AstPeerRecord {
  std::string channelType, objectName, chanObjectType, ipAddress;
  int32_t ipPort = 0;
  std::string dynamic, acl, status;
};

struct AstHostRecord {
  std::string host;
  std::list<AstPeerRecord> peers;
};

// A report's request: the actions sent, the completions answered, and
// what the answers brought (queues for the queue report, hosts for the
// peer report).
struct AstReportRequest {
  int32_t sent = 0, answered = 0;
  bool done = false;
  std::list<AstQueueRecord> queues;  // the queue-status table
  std::list<AstHostRecord> hosts;    // the peer table
};

enum AstReportKind { kAstQueueReport = 0, kAstPeerReport = 1 };

// On a report thread: makes the thread's request (replacing an earlier
// one), asks the exchanges of the criteria record's "f1" (comma-separated
// connection codes; empty: every open Asterisk-kind connection) and waits
// until every asked one completed, at most 60 seconds, looking at the
// report's cancel flag each second. The request, out of the table (later
// answers are dropped); null when cancelled. *sent: an action went out;
// *timedOut: the wait reached its limit.
std::shared_ptr<AstReportRequest> AskAstExchanges(AstReportKind kind, const record& spec, bool* sent, bool* timedOut);
// The criteria record's "flags[n]" (0 when it has none).
int16_t AstReportFlag(const record& spec, int n);

// Sends the queue-status ("QueueStatus") or peer ("Sippeers") action to
// the exchange of the connection code under the tag, when the connection,
// its socket and the tag's request exist.
void GetQueueStatus(const std::string& code, const std::string& tag);
void GetPeerStatus(const std::string& code, const std::string& tag);

// Free a report's request with all its records once the report printed
// them (the request is no longer in its table by then).
void DisposeAstQueueRequestData(std::shared_ptr<AstReportRequest>& request);
void DisposeAstPeerRequestData(std::shared_ptr<AstReportRequest>& request);

// An event of the manager link (main thread): QueueParams, QueueMember,
// QueueEntry, QueueStatusComplete, PeerEntry and PeerlistComplete are
// collected for the request of their ActionID's tag; true when the event
// was one of these.
bool CollectAstReportEvent(ast_data* d, const std::string& message);

// The number of open requests of each table (tests).
size_t AstReportRequestCount();
