// The socket table: one slot per network connection the program holds.
//
// A slot is addressed by its socket_ref, an index into the table; -1 (and
// any index outside the table) is no slot: reads give the neutral answer,
// writes do nothing. The table's size is a setting (--socket-slots=,
// default 1024, at least 50); it is made once by InitTCP and never freed.
//
// Lock rule: the server mutex (LockServer) guards every slot field, the
// send lists, the receive buffers and the descriptor map. The one thing
// done on a slot without it is the receive call on a plain slot's
// descriptor, by the thread holding the slot's reader mark, with the slot
// marked receiving (see m4socket.receiving), and a direct send on a plain
// slot with nothing queued, with the slot marked sending. The event-list
// mutex and the worker-queue mutexes may be taken while it is held, never
// the other way round.
//
// Slot life:
//   free (use 0) -> reserved (23, DoFindUnusedStream) -> in use (its kind,
//   SetSocketUse) -> closing (state 6 or dead_line set,
//   CloseSocketNoMutexFn) -> torn down by the sender's round (DoCloseSocket,
//   once nothing is queued to the main thread) -> free.
// Invariants:
//   1. fd >= 0 only for slots with a kind; the descriptor map holds exactly
//      the valid fd of each slot.
//   2. received <= size of receive_buffer.
//   3. a slot with queued_messages > 0 is never torn down.
//   4. a slot with receiving or sending set is never freed and its fd
//      never closed (FreeSocket defers to the reading or sending thread).
#pragma once

#include <atomic>
#include <pthread.h>
#include <zlib.h>

#include <cstdint>

#include "base/m4thread.h"
#include "net/s4net.h"
#include "net/s4os.h"

class hstring;
struct handle_dummy_struct;
struct m4area;
struct s4senditem;
class MTMessageQueue;

// Kinds of slots (their numbers appear in logs and socket lists: frozen).
enum socket_type : int32_t {
  s_unused = 0,
  s_server = 2,            // a client's connection to its server (6-byte frames)
  s_client = 3,            // a server's connection from one client (6-byte frames)
  s_opentcp = 7,           // line-command protocol, 4-byte little-endian length
  s_listener = 8,
  s_http = 9,
  s_server_from_ps = 13,
  s_printsvr = 14,
  s_qsl = 15,              // framed by a script routine
  s_nt7000 = 16,
  s_https = 17,
  s_len8_a = 18,           // 8-byte head, first word the length
  s_asterisk = 19,
  s_bonjour = 20,
  s_len8_b = 21,
  s_http_client = 22,
  s_reserved = 23,         // reserved by the allocator, kind not yet set
  s_kshmini = 24,
  s_controller = 25,
  s_rahaxi = 28,
  s_line_queue = 29,       // CR LF lines to a thread queue
  s_backup = 30,
  s_backup_accepted = 31,
  s_tesaht28 = 32,
  s_eftpos = 33,
  s_binary = 34,
  s_sync_poll = 35,
  s_file_transfer = 36,
  s_frame37 = 37,
  s_host2t = 38,
  s_web_poll = 39,
  s_web_poll_client = 40,
  s_posnet = 41,
};

// The log name of a kind: "unknown" for kinds without one.
const char* SocketTypeName(int kind);
// Kinds whose messages travel in the 6-byte frame.
bool IsFramedKind(int kind);

struct m4socket {
  int32_t use;                 // socket_type; 0 free
  int32_t listen_use;          // listener: kind given to accepted connections
  handle_dummy_struct* owned_handle;
  int32_t port;                // remote or listening port; -1 none
  int32_t session;
  uint8_t open;
  unsigned char host[121];     // length-byte
  int64_t dead_line;           // millisecond clock; -1 none
  s4senditem* send_list;       // ring, head = oldest; null when empty
  int64_t last_active;
  m4area* input_area;          // kind 15: complete messages not yet taken
  m4area* reply_area;          // the HTTP reply being built
  m4_socket_address peer;
  OS_SOCKET fd;
  int32_t received;            // bytes held in receive_buffer
  handle_dummy_struct* receive_buffer;
  void* ssl;                   // TLS session; none until TLS is built
  uint8_t tls_ready;
  uint8_t tls_write_wants_read;  // the last TLS write waited for the peer's bytes, not for room
  uint8_t use_tls;
  int32_t state;               // 0 new .. 5 connected, 6 closing, 7 closed
  m4_socket_address request_address;
  unsigned char request_host[121];
  void* resolve;
  int32_t queued_messages;     // messages handed to the main thread, untreated
  int32_t pack_kind;
  uint8_t request_socket;
  int32_t thread_count;        // HTTP requests at an HTTP thread (0 or 1)
  uint8_t challenge_issued;
  unsigned char challenge[20];
  uint32_t pack_key;
  uint8_t logged_in;
  uint8_t keep_alive;
  int32_t tls_client_version;
  uint8_t deflating;
  z_stream deflate_stream;
  intptr_t kind_data[4];
  // Guards against peers that hold slots: an accepted connection must
  // complete its first message, and each HTTP head, within the
  // first-message time-out.
  uint8_t accepted;            // came from a listener
  uint8_t first_done;          // a whole message has been taken
  int64_t opened_ms;           // accept or connect time
  int64_t head_start_ms;       // first byte of the message being received; -1 none
  uint8_t close_when_sent;     // close as soon as the send queue is empty
  // Who reads the slot now (kReaderNone, kReaderListener, kReaderWaiter,
  // or the HTTP threads' own set, net/s4httpconns.h):
  // one reader at a time keeps the slot's messages in their order, as the
  // receive path lets go of the server mutex while it hands one on.
  uint8_t reader;
  // A thread is in a receive call on fd without the server mutex (plain
  // slots; TLS slots are read under it, as the sender writes under it).
  // Meanwhile the descriptor stays open and the slot is not freed: a free
  // asked for then (free_when_read) is carried out by that thread when it
  // takes the mutex back. The receive buffer is not written outside the
  // mutex: the bytes are added to it once the mutex is held again.
  uint8_t receiving;
  // A thread is in a send call on fd without the server mutex (plain
  // slots, nothing queued): the descriptor stays open and the slot is not
  // freed as for receiving, and nothing else is sent on the slot
  // meanwhile (other bytes are queued behind the ones under way).
  uint8_t sending;
  uint8_t free_when_read;
  // Counts the slot's clearings (kept across them): a thread that let go
  // of the mutex tells its slot from a later connection in it.
  uint32_t life;
  // Guards against peers that never log in and against peers that send
  // requests without taking their replies (kind 3 only).
  uint8_t session_ok;          // a logged-in session (or an answered challenge) uses it
  uint8_t read_paused;         // reading stopped until the replies are taken
  uint8_t disconnect_pending;  // its disconnect waits in the main event list: the
                               //   slot is not handed out again before it is treated
  int64_t queued_bytes;        // bytes of byte items not yet sent
  char poll_id[31];            // kind 39: the poll id its node proved (empty until then)
  struct HttpIntake* http_in;  // kinds 9 and 17: the request being taken in (net/s4httpin)
  uint8_t http_read_paused;    // kinds 9 and 17: not read while its request is served
  uint32_t output_held;        // holds: while any, sends are queued and not sent (HoldSocketOutput)
  uint64_t held_ticket;        // the newest sync ticket a hold of it waits for (net/s4send; 0: none)
  // A reply socket its waiter left out of the listener's set when its wait
  // ended (net/s4poll): the time it did so (0: in the set as usual). The
  // next wait finds it out already; the sender's round gives it back to
  // the listener once no wait came for a short while.
  int64_t parked_ms;
};
constexpr int kPollIdCap = 30;

enum : uint8_t {
  kReaderNone = 0,
  kReaderListener = 1,
  kReaderWaiter = 2,
  kReaderHttpParked = 3,  // waits in the HTTP threads' set
  kReaderHttpBusy = 4,    // an HTTP thread reads it or serves its request
};

// HTTP stages of kinds 9 and 17 (kind_data[0]); kind_data[1] the URL.
enum : int32_t { kHttpStageNone = 0, kHttpStageQueued = 1, kHttpStageThreadStart = 2, kHttpStageThreadDone = 4 };

// The settings of the table, read from the command line by InitTCP.
struct s4settings {
  int32_t slots = 1024;                       // table size, >= 50
  int32_t first_message_ms = 30000;           // accepted: first message / HTTP head
  int32_t idle_line_ms = 600000;              // kinds 7, 24, 31, 39
  int64_t max_message = 256LL * 1024 * 1024;  // any one message
  int32_t max_http_head = 64 * 1024;
  int32_t max_line = 64 * 1024;               // kinds 24, 29, 38, 39; kind 15's held bytes
  // Accepted client connections (kind 3) without a logged-in session: how
  // long they live, the largest message they may send, and the share of
  // the accept quota one address may hold.
  int32_t login_ms = 120000;
  int32_t max_message_before_login = 64 * 1024;
  // Accepted connections of clients (kind 3) and backup customers (kind
  // 31) after their login: the largest message they may send. A packed
  // message unpacks to at most 2,000,000 bytes (what a server takes,
  // values/m4pack), an unpacked one holds no more, and a backup chunk is
  // at most 1 MiB with its head. Never above max_message.
  int64_t max_message_accepted = 2LL * 1024 * 1024 + 64 * 1024;
  int32_t per_address_divisor = 8;
  // A client connection's queued output: past the first the connection is
  // no longer read until its replies are taken; past the second (without
  // a logged-in session: the third) it is closed.
  int64_t send_pause_bytes = 4LL * 1024 * 1024;
  int64_t send_close_bytes = 1024LL * 1024 * 1024;
  int64_t send_close_bytes_before_login = 16LL * 1024 * 1024;
  // Messages of one client connection handed to the main thread and not
  // yet treated: past this the connection's further messages wait.
  int32_t max_queued_messages = 32;
  // Web request bodies (net/s4httpin.h): the most one body may hold in
  // memory, and the most all such bodies may hold at once.
  int64_t web_body_limit = 1024 * 1024;
  int64_t web_body_memory = 64LL * 1024 * 1024;
};

// The table and the layer's shared state.
struct s4table {
  m4socket* socketTable = nullptr;
  int32_t count = 0;
  s4settings settings;
  // Taken through FuncLockServerMutex, which tries it a few times before
  // it sleeps on it.
  pthread_mutex_t server_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t send_ro_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t lang_mutex = PTHREAD_MUTEX_INITIALIZER;
  bool tcpStarted = false;      // InitTCP done
  bool server_started = false;
  std::atomic<bool> stop{false};  // the listener and sender end
  OS_SOCKET main_listener_fd = -1;
  int32_t web_client_port = -1;
  int32_t http_port = -1;
  int32_t wake_pipe[2] = {-1, -1};
  bool wake_flag = false;       // more work pending for the sender
  // When the sender's wait after its last round ends (NetNowMs clock);
  // the largest value while a round runs (WakeSenderBy).
  int64_t sender_round_at = INT64_MAX;
  int32_t highest_fd = 0;
  // Traffic counters (statistics only).
  uint32_t bytes_received = 0, receive_calls = 0, bytes_sent = 0, send_calls = 0;
  int64_t last_refused_log_ms = -1000000;  // "Too many connections, refused"
  int64_t http_body_held = 0;   // bytes of web request bodies held in memory (net/s4httpin)
};

extern s4table g_net;

inline bool ValidSlot(socket_ref ref) { return g_net.socketTable && ref >= 0 && ref < g_net.count; }
inline m4socket* Slot(socket_ref ref) { return ValidSlot(ref) ? &g_net.socketTable[ref] : nullptr; }
int64_t NetNowMs();

// Makes the table of g_net.settings.slots slots, all cleared. Once.
void AllocSocketTable();

void FuncLockServerMutex();
void FuncUnlockServerMutex();
// Whether the calling thread holds the server mutex (producers then never
// wait for the event list to drain).
bool ServerMutexHeld();
void LockSendRO();
void UnlockSendRO();
void LockLangTables();
void UnlockLangTables();
// The server mutex for a scope.
class ServerLock {
 public:
  ServerLock() { FuncLockServerMutex(); }
  ~ServerLock() { FuncUnlockServerMutex(); }
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;
};

// The rest REQUIRES the server mutex unless it says otherwise.
void ClearSocket(socket_ref ref);
void FreeSocket(socket_ref ref);
void ClearSendList(socket_ref ref);
// wake: the sender is woken for the close (false: the caller closes the
// slot itself or wakes the sender).
void CloseSocketNoMutexFn(socket_ref ref, bool now, const char* reason, bool wake = true);
// Take the server mutex themselves.
void CloseSocketFn(socket_ref ref, const char* reason);
void CloseSocketNowFn(socket_ref ref, const char* reason);
void DoCloseSocket(socket_ref ref);
void BeginSocketTimeout(socket_ref ref);
bool HttpTimeoutReached(int64_t start_ms, int seconds);
bool SocketDead(socket_ref ref);
bool SocketIsConnectedSSL(socket_ref ref);
bool SocketShouldBeListendTo(socket_ref ref);
bool SocketShouldBeListendToExt(socket_ref ref);
bool SocketFdIsOpen(socket_ref ref);
void SetSocketFd(socket_ref ref, const OS_SOCKET& fd);
// Removes the descriptor from the map (when present).
void ForgetSocketFd(OS_SOCKET fd);
socket_ref FdToSock(OS_SOCKET fd);
bool ReOpenConnection(socket_ref ref);
// Close every HTTP slot with no request at a thread and nothing queued
// or held: replies in flight are never cut. Takes the mutex unless held.
void KillAllHttpStreams(bool held);
void KillAllHost2tSockets(bool held);
// Sets the kind (0 frees the slot's use) with the debug line.
void SetSocketUse(socket_ref ref, int kind);

// Address texts: IPv4 dotted; IPv6 "[" 8 groups of 4 upper-case hex
// digits "]"; with_port adds ":" port when the port is not 0.
void CatNetIP(const m4_socket_address& address, hstring& out, bool with_port);
void CatNetIPc(const m4_socket_address& address, char* out, bool with_port);
void CatSocketRemoteIP(socket_ref ref, hstring& out, bool with_port);
m4_socket_address hstr2ip(const hstring& text);

// The main thread has treated a message taken from the slot.
void SocketMessageTreated(socket_ref ref);
// Its queued disconnect is treated: the slot may be handed out again.
void DisconnectTreated(socket_ref ref);
// Takes the server mutex: marks the connection as used by a logged-in
// session (or a peer that answered its challenge); such a connection
// keeps no login deadline and is not evicted for newcomers.
void SetSocketSessionOk(socket_ref ref);
// Whether the connection is marked so already.
bool SocketSessionOk(socket_ref ref);
// Takes the server mutex: whether the connection is in use, open and
// working (neither closing nor timed out); false for a slot that does not
// exist.
bool SocketWorking(socket_ref ref);
// An accepted connection whose peer logs in on it: a client (kind 3) or
// a backup customer (kind 31). Its messages are capped by its login
// (max_message_before_login, then max_message_accepted), its output that
// is not taken pauses and then ends it.
bool AcceptedPeerLink(const m4socket& s);
// An accepted web connection (kinds 9 and 17).
bool AcceptedWebLink(const m4socket& s);
// An accepted handset link (kind 24) or line-command connection.
bool AcceptedLineLink(const m4socket& s);
// REQUIRES the server mutex. Whether such a connection's output is so
// far behind (or so many of its messages wait at the main thread) that it
// is not read now.
bool SocketOutputBehind(const m4socket& s);
