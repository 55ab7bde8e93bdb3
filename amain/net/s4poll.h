// Event polling and the listener round.
//
// The listener thread waits on one epoll instance (level-triggered, at
// most 100 events a wait) and hands readable slots to the receive path.
// The contract the rest of the layer relies on: add and modify only add
// read interest (a modify with no bits changes nothing), delete removes
// the descriptor; a peer's hang-up reads as the read bit (held bytes
// drain, then the receive path finds the end of stream); an error is the
// error bit and goes to HandleFdExcept before any read.
#pragma once

#include <string>

#include <cstdint>

#include "base/m4thread.h"
#include "net/s4net.h"

constexpr uint32_t kM4EpollIn = 1;
constexpr uint32_t kM4EpollOut = 4;
constexpr uint32_t kM4EpollErr = 8;
constexpr uint32_t kM4EpollHup = 16;
constexpr int kM4EpollAdd = 1;
constexpr int kM4EpollDel = 2;
constexpr int kM4EpollMod = 3;

struct m4_epoll_event {
  uint32_t events;
  uint64_t data;  // low 32 bits: the descriptor
};

// Installs the event interface and creates the listener's instance. Once.
void InitEPOLL();
bool EventInterfaceInstalled();
int m4_epoll_create1(int flags);
int m4_epoll_ctl(int instance, int op, int fd, m4_epoll_event* event);
// At most min(max, 100) events; -1 on failure, 0 on time-out.
int m4_epoll_wait(int instance, m4_epoll_event* events, int max, int timeout_ms);

// Adds the slot's descriptor to the read set, unless
// SocketShouldBeListendTo says it must not be read.
void OSAddSocketListener(socket_ref ref, bool lock);
// The slot's descriptor leaves the read set (a paused or closing slot).
void OSRemoveSocketReadListener(socket_ref ref, bool lock);
// The listener's epoll descriptor (tests look at its entries).
int ListenerEventInstance();
void OSRemoveSocketListener(socket_ref ref, bool lock);
// Deletes a descriptor from the listener's instance (no slot needed).
void OSRemoveFdFromListener(OS_SOCKET fd);

// The listener's back-pressure before a round with `waiting` messages
// queued for the main thread: more than 21000 pause its reading for whole
// seconds per thousand above 21000 (none below 22000), ended early as soon
// as no more than 21000 wait.
void ListenerBackPressure(int waiting);
// One listener round: wait (at most wait_ms), then serve the events.
// Returns how many events the wait gave (0 when it timed out).
int PollSockets(int wait_ms = 1000000);
// The listener's wait between rounds when its last round found nothing:
// sleeps until something in the socket set is ready, the listener is
// woken (shutdown) or ms pass, and takes nothing from the set. False when
// the ms passed with nothing ready.
bool ListenerWaitForSet(int ms);
// Wakes the listener's wait at once (shutdown).
void WakeListener();

// The taker: the thread that treats the main events may also wait on the
// socket set itself and read what arrives there (a taker round), so that a
// request costs one wake-up of one thread instead of the listener's and
// then the taker's. While a taker sleeps on the set, and for a moment
// after it woke (it is back soon), the listener rests; a taker that stays
// away longer (a long treatment) leaves the reading to the listener again.
// The main thread of a program with a run loop is the taker from its
// first event round on (InstallSocketTaker, outermost passes only, not
// during an import); a thread that waits in DequeueMessage is one too.
void InstallSocketTaker();
// Serves what the socket set has ready now, on the calling thread.
void SocketTakerRound();
// A taker starts (true) or ends (false) a sleep on the set.
void SocketTakerWaiting(bool sleeping);
// How long the listener rests before it looks again (microseconds); 0
// when it must take its round now. The listener bounds how long it rests
// in a row: a taker's announcement also covers code its thread runs
// before it waits.
int ListenerRestUs();
// For a log line on a reply that never came: who reads the slot, how many
// takers count as asleep, and how long ago the listener took a round.
std::string SocketReadState(socket_ref ref);
// The listener's wait for a round: short once a taker exists, so that it
// notices the taker's return.
int ListenerRoundWaitMs();
// As a taker: sleeps until event_fd or the socket set is ready (at most
// ms, -1 without end), treats the sockets and empties event_fd. False
// (at once) when the socket layer does not run.
bool WaitAsSocketTaker(int event_fd, int ms);
// True on a thread inside WaitAsSocketTaker's round: it looks at the event
// list right after, so what it lists wakes nobody for it.
bool InWaitingTakerRound();
// A thread that waits for the reply on a kind-2 slot (a client's server
// connection, without TLS) reads the slot itself instead of waiting for
// the listener thread to read it and wake it: the slot leaves the
// listener's instance for the wait, the thread sleeps on the slot and on
// event_fd at most ms, treats what arrived (the messages go to the main
// event list as the listener would hand them on) and leaves the slot out
// of the instance: a client's next request comes soon, and its reply then
// wakes only its waiter, with no change to the instance in between. The
// sender's round gives a slot left out back to the listener once no wait
// has come for kReplyParkMs (ReturnParkedReplySocket).
// A slot being read by the listener just now, or of another kind, is
// left to the listener: then only event_fd is waited on. event_fd (non-
// blocking) is emptied when it fired or messages were handed on: the
// caller looks at the main event list after the call.
void WaitOnReplySocket(socket_ref ref, int event_fd, int ms);
// The same wait, without event_fd, for a thread that reads the lines of a
// connected kind-29 slot (lines to a thread's queue, without TLS) from
// that queue: what arrives goes to the queue as the listener would queue
// it. True when the thread waited on the slot; false at once when the
// slot is left to the listener (TLS, or read by another thread just now):
// the caller waits on the queue then.
bool WaitOnOwnLineSocket(socket_ref ref, int ms);
constexpr int64_t kReplyParkMs = 10;
// REQUIRES the server mutex. For a slot a reply waiter left out of the
// listener's instance: gives it back to the listener when no wait has
// come for kReplyParkMs by now; the time to look again (-1: nothing left
// to do).
int64_t ReturnParkedReplySocket(socket_ref ref, int64_t now);
// A request whose reply nobody will wait for (it has a callback) went out
// on ref: a slot a reply waiter left out of the listener's instance goes
// back now, so the listener reads that reply at once instead of after
// kReplyParkMs. Takes the server mutex unless the caller holds it.
void GiveBackParkedReplySocket(socket_ref ref);
