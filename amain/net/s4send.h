// The send path: every byte sent over a slot. A send is tried at once
// without blocking; what the socket does not take is queued on the slot
// (bytes, areas, parts of files, an end-of-stream mark) and the sender
// thread finishes it, so a reply of any size never blocks its producer.
//
// Errors: EAGAIN, EINTR and ENOBUFS mean "try later"; every other error
// ends the connection (closed at once).
#pragma once

#include "wire/c4events.h"

#include <cstdint>
#include <vector>

#include "base/m4thread.h"
#include "net/s4net.h"

struct m4area;
struct handle_dummy_struct;
struct m4socket;
class hstring;
class MTMessageQueue;

// A node of a slot's send ring (head = oldest).
struct s4senditem {
  s4senditem* next;
  s4senditem* prev;
  int32_t kind;   // 0 bytes, 1 area, 2 part of a file, 3 end-of-stream
  int64_t pos;    // bytes sent (0) or file offset (2)
  int64_t end;    // total bytes (0), left in the area (1), end offset (2)
  void* data;     // the bytes, the area, or the file (a descriptor)
  // A report run's frame that may leave past its request's one hold
  // (SetThreadReportFramesPastHold). Such items are always a prefix of the
  // ring: one is queued only behind others of its kind.
  uint8_t passes;
};

// REQUIRES the server mutex. Whether the slot's queue may be sent now:
// something queued and no hold on the output, or only its request's one
// hold with a report frame that may pass it at the head.
bool SendQueueMayGo(const m4socket& s);

// The most bytes one byte item holds; longer sends become several items.
constexpr int32_t kMaxSendItem = 0x1FFFFFF0;

// REQUIRES the server mutex. Bytes taken (> 0), 0 for "later", -1 when
// the connection failed (the slot is then closed at once).
int SendDataOnSock(const void* data, int length, socket_ref ref);
// REQUIRES the server mutex. Sends or queues; false for an unusable slot.
bool SendDataNoLock(const void* data, int64_t length, socket_ref ref);
// The bytes of outgoing data queued on all sockets (takes the server lock).
int64_t QueuedSendBytes();
// Takes the server mutex (the caller must not hold it to send without it:
// see SendDataNoLock's direct send, made here with the slot marked sending
// and the mutex let go on a plain connection with nothing queued).
bool SendData4(const void* data, int64_t length, socket_ref ref);
// The same for a handle's bytes, taking the handle over: what the socket
// does not take now is queued as the handle itself, never copied. The
// handle is freed once sent, dropped or refused.
bool SendHandle4(handle_dummy_struct* h, socket_ref ref);
// Test seam: called on the sending thread without the server mutex right
// before each send call made without it; null: none.
void SetSendProbe(void (*probe)(socket_ref ref));
// While held, everything sent on the slot is queued and nothing leaves;
// letting go sends the queue on in its order. Holds are counted: the
// output leaves when the last holder lets go (a commit group and a
// journal sync may hold one slot at once). The web server holds a reply
// until the write it answers is committed. Takes the server mutex.
void HoldSocketOutput(socket_ref ref, bool hold);
// A push that tells only how far the request served on the slot has come
// (its progress) and nothing it wrote: it leaves at once even while the
// slot's output is held, so that the client sees a long writing request
// move; the request's own answer and data stay held (a report run's
// objects may pass: SetThreadReportFramesPastHold). Behind anything
// queued on the slot it queues as any send does (a frame under way is
// never cut), and what the socket does not take now waits with the held
// output. Takes the handle over, as SendHandle4 does. Takes the server
// mutex.
bool SendProgressPastHold(handle_dummy_struct* h, socket_ref ref);
// While set on a thread, the report-object frames it gathers for a slot
// leave past the one hold its request put on the slot's output (a report
// run, which may write, is answered only once no write was given up for
// a full disk) whenever mayPass answers true: that is, while nothing the
// run's output may tell of can still be given up or lost. They stay held
// with any other hold (a commit group's, a journal sync's) and behind
// anything queued on the slot that does not pass; what the socket does
// not take at once is queued to pass as well, and the sender sends it as
// the socket takes it. Null: none pass. Thread's own setting.
void SetThreadReportFramesPastHold(bool (*mayPass)());

// ---- Replies held for a sync ----
// Tickets count up (the journal's commits handed to its sync thread); a
// reply waiting for ticket t leaves once HeldRepliesReached(t') with
// t' >= t was called.
//
// The ticket source: while set, a send made on the main thread while the
// source gives a ticket not yet reached holds its slot until that ticket
// is reached (the reply may tell of what is not durable yet), and a hold
// let go on the main thread then (HoldSocketOutput) waits for it too.
// Null: nothing is held this way.
void SetHeldReplyTicketSource(uint64_t (*source)());
// A held slot and the life it was held at: a slot closed or reused
// meanwhile is left alone when the hold is let go.
struct HeldSlot {
  socket_ref socket;
  uint32_t life;
};
// Each slot, already held once by the caller, keeps that hold until ticket
// is reached; a ticket already reached (0 always is) lets go at once. Many
// slots are left to the sender thread, a few are sent here. Takes the
// server mutex.
void HoldOutputsUntil(std::vector<HeldSlot>&& slots, uint64_t ticket);
// Drops what a held slot's queue holds, unsent: a reply that tells of
// writes the full disk gave up (nothing of them was stored). The hold
// stays as it was. Takes the server mutex.
void DropHeldOutput(socket_ref ref);
// The same, and the connection closes at once (its peer knows the outcome
// of its request unknown); a slot closed or reused since it was held is
// left alone. Takes the server mutex.
void CloseUnanswered(const HeldSlot& slot, const char* reason);
// Every ticket up to t is reached: the slots waiting for them are let go
// (any thread; takes the server mutex unless the caller holds it). With
// toSender their queues are left to the sender thread, woken once, so
// that a caller with more work waiting (the sync thread's next device
// flush) goes on with it at once.
void HeldRepliesReached(uint64_t t, bool toSender = false);
// A line: the text (at most 253 bytes, longer text is cut) and CR LF;
// locked takes the server mutex, else the caller holds it. False when the
// send failed.
bool SendCStr(socket_ref ref, const char* text, bool locked);
// Every chunk of the area; with free the chunks are released.
bool SendArea(m4area** area, socket_ref ref, bool free);
// An area as (part of) an HTTP body, chunked and/or deflated
// (encoding 1); the area is left as one empty chunk.
bool SendAndClearArea(m4area* area, socket_ref ref, bool chunked, int encoding, bool last);
void SendEOF(socket_ref ref);
// Queues bytes from..to of an open file descriptor, which the queue owns.
bool SendFile(int file, int64_t from, int64_t to, socket_ref ref);
// A reply's head, then bytes from..to of the file as SendFile sends them,
// the head leaving together with the file's first bytes.
bool SendHeadAndFile(const void* head, int64_t length, int file, int64_t from, int64_t to, socket_ref ref);
// REQUIRES the server mutex. Sends queued items until one blocks; true
// when an item completed.
bool SendQuData(socket_ref ref);
int64_t SendListSize(socket_ref ref, bool lock);
// REQUIRES the server mutex. The wake-up itself leaves when the calling
// thread lets go of its outermost hold of the mutex (WriteOwedSenderWake).
void WakeSender();
// The wake-up a WakeSender under the server mutex left owed, written now;
// called by the outermost release of the mutex.
void WriteOwedSenderWake();
// REQUIRES the server mutex. A slot's time-out is due at at (ms, NetNowMs
// clock): the sender is woken when its wait would end later, so that its
// next round reckons with it; otherwise the planned round comes in time.
void WakeSenderBy(int64_t at);
// Unlinks and frees the head item of the slot's queue.
void DropSendItem(m4socket* s);

bool SendCRLFLine(socket_ref ref, const unsigned char* pstr, int trace);
bool SendCRLFLine(socket_ref ref, const hstring& text, int trace);
bool SendCRLFCLine(socket_ref ref, const char* text, int trace);
int PrintTCPLine(OS_SOCKET fd, const unsigned char* pstr, int trace);
int PrintTCPMLine(OS_SOCKET fd, const hstring& text, int trace);
int PrintTCPCLine(OS_SOCKET fd, const char* text, int trace);
// The handle's bytes as one line (the raw line writers above: the text,
// then CR LF, with the blocking writer; a copy to trace when it is a valid
// file; the result of the CR LF write, not above 0 when the descriptor is
// closed).
int PrintTCPHandle(OS_SOCKET fd, const handle_dummy_struct* text, int trace);
int PrintfTCPstream(OS_SOCKET fd, char* answer, const char* format, ...);
// One line of a kind-29 slot from its thread queue; -1 on time-out or
// when the slot is gone.
int ReadLineFromSocket(socket_ref ref, char* buffer, int size, int timeout_seconds);
// The same from the queue the owner attached to the slot: lines queued
// before the slot was torn down are still read; -1 once none is left and
// the slot is gone (or on time-out).
int ReadLineFromQueue(socket_ref ref, MTMessageQueue* queue, char* buffer, int size, int timeout_seconds);
bool OsSocketSendAreaSync(OS_SOCKET& fd, m4area* area);

// ---- Client/server frames (their head: wire/c4reqheader.h) ----

struct m4area;

// Puts the server frame in front of the body's bytes (the area is left as
// it is and stays the caller's) and sends it packed with the slot's pack
// type and key. False for a negative socket or one the socket layer
// refuses. With timing, counters 0 and 1 become elapsed times.
bool SendDataSV(socket_ref socket, m4area* body, int16_t type, int32_t first, int32_t second,
                TimingData* timing);
// The frame SendDataSV sends, packed for the slot, without sending it (the
// caller sends it, alone or behind others, and frees it); null where
// SendDataSV would send nothing.
handle_dummy_struct* FrameDataSV(socket_ref socket, m4area* body, int16_t type, int32_t first, int32_t second,
                                 TimingData* timing);
// Sends a reply: type 24 with the id in front for an id >= 0, else type 0.
// A type-0 reply to a request whose replies travel unpacked
// (ReplyIsUnencrypted of the request served on this thread) goes unpacked.
bool SendReplyWithMessageID(socket_ref socket, m4area* body, int32_t second, TimingData* timing,
                            int32_t messageId);
// Ships one flushed chunk of report objects (the report-object sink of
// ROFlush): frame 1, or 3 for the last chunk, to the report stream's
// socket, else to the socket of the session the thread serves. The frames
// of a thread's chunks leave several at a time (up to 64 KiB in one send
// call), at the latest with the last chunk, with the thread's next other
// send on that socket, or when the thread's request starts or ends
// (SetServedRequestType). A program that serves no clients queues the
// chunk for itself (GotRepObj). A send that fails cancels the running
// report (logged).
void SendROData(m4area* area, unsigned char last);
// The socket of the session the calling thread serves (-1 none): the
// users layer sets it.
using SessionSocketFn = socket_ref (*)();
void SetSessionSocketFn(SessionSocketFn fn);
// The request type the calling thread serves now (0 none): the server's
// request treatment sets it around each request. Report-object frames the
// thread gathered leave then.
void SetServedRequestType(int16_t type);
// The status answer (wire/c4reqheader.h); text is the try-again or timed-operation
// text (status 1 and 6 only).
bool SendStatusData(socket_ref socket, int16_t status, int16_t accessLevel, int32_t second, int32_t messageId,
                    const char* text = "");
