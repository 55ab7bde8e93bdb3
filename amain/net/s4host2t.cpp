#include "net/s4host2t.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "records/m4blocks.h"
#include "net/s4nethooks.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

struct Host2tEntry {
  int16_t sequence;
  int16_t sends;      // 0 while only queued
  int32_t sent_ms;    // last send, milliseconds since program start
  std::string frame;
  Host2tEntry* next;
};

namespace {

constexpr unsigned char kStx = 0x02, kEtx = 0x03, kDle = 0x10;
constexpr char kVersion[] = "020200";
constexpr int kHeadBytes = 20;            // STX .. length field
constexpr int kMaxKept = 64 * 1024;       // incomplete incoming bytes
constexpr int kMaxSends = 5;
constexpr int kResendMs = 1000;

// kind_data words of a kind-38 slot.
constexpr int kPoolWord = 0;  // the sending script's variables (VarPool, owned)
constexpr int kLinkWord = 1;  // the link record (owned)

struct Host2tLink {
  Host2tEntry* first = nullptr;
  int16_t sequence = 999;
  std::string incomplete;
};

std::atomic<socket_ref> g_paymentSlot{-1};

int32_t now_ms() { return int32_t(MillisecondsSinceStart()); }

void log_host2t(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// REQUIRES the server mutex.
Host2tLink* link_of(socket_ref slot) {
  m4socket* s = Slot(slot);
  if (!s || s->use != s_host2t) return nullptr;
  return reinterpret_cast<Host2tLink*>(s->kind_data[kLinkWord]);
}

int next_sequence(int n) { return n >= 998 ? 0 : n + 1; }

void put_number(std::string& out, long value, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*ld", width, value);
  out.append(digits, size_t(width));
}

// The value of width decimal digits at at; -1 when one is not a digit or
// the bytes end before.
long read_number(const std::string& bytes, size_t at, int width) {
  if (at + size_t(width) > bytes.size()) return -1;
  long value = 0;
  for (int i = 0; i < width; i++) {
    const char c = bytes[at + size_t(i)];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string unescape(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == kDle && i + 1 < data.size()) {
      const unsigned char n = static_cast<unsigned char>(data[i + 1]);
      if (n == 0x10 || n == 0x11 || n == 0x12) {
        out.push_back(char(n == 0x10 ? kDle : n == 0x11 ? kStx : kEtx));
        i++;
        continue;
      }
    }
    out.push_back(char(c));
  }
  return out;
}

// REQUIRES the server mutex. Removes the entry from the list (not freed).
void unlink_entry(Host2tLink* link, Host2tEntry* entry) {
  for (Host2tEntry** at = &link->first; *at; at = &(*at)->next)
    if (*at == entry) {
      *at = entry->next;
      entry->next = nullptr;
      return;
    }
}

Host2tEntry* find_entry(Host2tLink* link, int sequence) {
  for (Host2tEntry* e = link->first; e; e = e->next)
    if (e->sequence == sequence) return e;
  return nullptr;
}

// REQUIRES the server mutex.
void resend(socket_ref slot, Host2tEntry* entry) {
  const std::string copy = entry->frame;
  (void)SendDataNoLock(copy.data(), int64_t(copy.size()), slot);
  entry->sent_ms = now_ms();
  entry->sends++;
}

// Script work found while the server mutex was held, run after it is let go.
struct ScriptWork {
  bool message = false;        // "BamboraTreatMessage" with data
  std::string data;
  VarPool* pool = nullptr;     // the sender's variables for the routine
  Host2tEntry* failed = nullptr;  // an entry given up
};

// Runs "BamboraTreatMessage" with the data as a new area, the thread's
// variables being a copy of the sender's for the run.
void run_treat_message(const std::string& data, VarPool* pool) {
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  VarPool* own = exec->varPool;
  exec->varPool = pool;
  if (QslRoutineDefined("BamboraTreatMessage")) {
    const int32_t before = exec->stackSz;
    m4area* area = NewM4Area();
    AddToM4Area(area, data.data(), int(data.size()));
    if (stack_atom* cell = Push_area(exec, area)) {
      Push_stackref(cell, exec);
      (void)CallQsl("BamboraTreatMessage");
    }
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  // The thread keeps its own variables: running code may hold references
  // into them.
  if (exec->varPool != own) FreeVarPool(&exec->varPool);
  exec->varPool = own;
}

void run_work(socket_ref slot, ScriptWork& work) {
  if (work.message) run_treat_message(work.data, work.pool);
  else if (work.pool) FreeVarPool(&work.pool);
  if (work.failed) TreatMessageFailed(slot, work.failed);
}

// REQUIRES the server mutex. Handles one whole frame (STX .. ETX).
void treat_frame(socket_ref slot, Host2tLink* link, const std::string& frame, ScriptWork& work) {
  const long sequenceField = read_number(frame, 10, 3);
  const int sequence = sequenceField < 0 ? 0 : int(sequenceField);
  const long length = read_number(frame, 14, 6);
  // A length field that does not fit the frame is malformed: nothing is
  // read past the frame's bytes.
  const bool malformed = frame.size() < size_t(kHeadBytes) || static_cast<unsigned char>(frame[0]) != kStx ||
                         length < 0 || frame.size() != size_t(kHeadBytes) + size_t(length) + 4 ||
                         static_cast<unsigned char>(frame.back()) != kEtx;
  if (malformed) {
    SendAck(slot, sequence, false);
    return;
  }
  unsigned char sum = 0;
  for (size_t i = 0; i < size_t(kHeadBytes) + size_t(length); i++) sum ^= static_cast<unsigned char>(frame[i]);
  if (read_number(frame, size_t(kHeadBytes) + size_t(length), 3) != long(sum)) {
    SendAck(slot, sequence, false);
    return;
  }
  const char type = frame[13];
  switch (type) {
    case '0': {
      if (frame.compare(7, 3, "000") != 0) return;  // not acknowledged, not handed on
      SendAck(slot, sequence, true);
      work.message = true;
      work.data = unescape(frame.substr(size_t(kHeadBytes), size_t(length)));
      m4socket* s = Slot(slot);
      work.pool = DupVarPool(reinterpret_cast<VarPool*>(s->kind_data[kPoolWord]));
      return;
    }
    case '1':
      SendAck(slot, sequence, true);
      return;
    case '2':
      if (Host2tEntry* entry = find_entry(link, sequence)) {
        unlink_entry(link, entry);
        delete entry;
      }
      return;
    case '3':
      if (Host2tEntry* entry = find_entry(link, sequence)) {
        if (entry->sends < kMaxSends) {
          resend(slot, entry);
        } else {
          unlink_entry(link, entry);
          work.failed = entry;
        }
      }
      return;
    default:
      return;
  }
}

// Makes the link of kind 38 from the settings: the new slot, or -1.
socket_ref make_link() {
  int64_t terminalType = 0, port = 0;
  hstring host;
  const int company = GetThreadCompno();
  (void)M4BlockGetInt(company, "RahaxiBlock", "TerminalType", &terminalType);
  (void)M4BlockGetText(company, "RahaxiBlock", "RahaxiServerIP", host);
  (void)M4BlockGetInt(company, "RahaxiBlock", "RahaxiServerPort", &port);
  if (terminalType != 7 || host.length() == 0) return -1;
  if (!TcpRunning()) InitTCP(false);
  int error = 0;
  const socket_ref slot = OpenConnection(host, int(port), false, s_host2t, 10, &error);
  if (slot < 0) {
    char line[400];
    std::snprintf(line, sizeof line, "Payment host %.*s port %d could not be reached (error %d): message not sent",
                  int(host.length() > 255 ? 255 : host.length()), host.data(), int(port), error);
    log_host2t(line);
    return -1;
  }
  gNetHooks.startHost2tPoll();
  {
    ServerLock lock;
    m4socket* s = Slot(slot);
    if (!s || s->use != s_host2t) return -1;
    if (!s->kind_data[kLinkWord]) s->kind_data[kLinkWord] = reinterpret_cast<intptr_t>(new Host2tLink());
    if (!s->kind_data[kPoolWord]) s->kind_data[kPoolWord] = reinterpret_cast<intptr_t>(NewVarPool());
    g_paymentSlot = slot;
  }
  return slot;
}

}  // namespace

socket_ref PaymentTerminalSocket() { return g_paymentSlot.load(); }

std::string Host2tEscape(const void* data, int length) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < length; i++) {
    const unsigned char c = bytes[i];
    if (c == kDle || c == kStx || c == kEtx) {
      out.push_back(char(kDle));
      out.push_back(char(c == kDle ? 0x10 : c == kStx ? 0x11 : 0x12));
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

std::string Host2tFrame(int sequence, char type, const std::string& escaped) {
  std::string frame;
  frame.reserve(escaped.size() + 24);
  frame.push_back(char(kStx));
  frame.append(kVersion);
  frame.append("000");
  put_number(frame, sequence, 3);
  frame.push_back(type);
  put_number(frame, long(escaped.size()), 6);
  frame.append(escaped);
  unsigned char sum = 0;
  for (unsigned char c : frame) sum ^= c;
  put_number(frame, sum, 3);
  frame.push_back(char(kEtx));
  return frame;
}

bool SendFrame(socket_ref slot, const std::string& frame, bool keep, bool queue_only) {
  Host2tLink* link = link_of(slot);
  if (!link) return false;
  if (keep) {
    auto* entry = new Host2tEntry{link->sequence, 0, 0, frame, nullptr};
    link->sequence = int16_t(next_sequence(link->sequence));
    Host2tEntry** at = &link->first;
    while (*at) at = &(*at)->next;
    *at = entry;
    if (!queue_only) resend(slot, entry);
    return true;
  }
  if (!queue_only) (void)SendDataNoLock(frame.data(), int64_t(frame.size()), slot);
  return true;
}

void SendAck(socket_ref slot, int sequence, bool positive) {
  const std::string frame = Host2tFrame(sequence, positive ? '2' : '3', std::string());
  (void)SendFrame(slot, frame, false, false);
}

void SendHost2T(glExecType* exec, socket_ref slot, const void* data, int length) {
  if (length == 0) {
    KillAllHost2tSockets(false);
    g_paymentSlot = -1;
    slot = -1;
  }
  bool queued = false;
  bool linked;
  {
    ServerLock lock;
    linked = link_of(slot) != nullptr;
  }
  if (!linked) {
    slot = make_link();
    if (slot < 0) return;
    // The script's first call on a new link asks for the last transaction;
    // the message of this call then waits for the idle task.
    if (exec) {
      const int32_t before = exec->stackSz;
      Push_bool(false, exec);
      (void)CallQsl("BamboraGetLastTransaction");
      while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    }
    queued = true;
  }
  if (length < 1) return;
  const std::string escaped = Host2tEscape(data, length);
  if (escaped.size() > 999999) {
    log_host2t("Payment message too long for its frame: not sent");
    return;
  }
  VarPool* copy = DupVarPool(exec ? exec->varPool : nullptr);
  ServerLock lock;
  Host2tLink* link = link_of(slot);
  m4socket* s = Slot(slot);
  if (!link) {
    FreeVarPool(&copy);
    return;
  }
  auto* old = reinterpret_cast<VarPool*>(s->kind_data[kPoolWord]);
  FreeVarPool(&old);
  s->kind_data[kPoolWord] = reinterpret_cast<intptr_t>(copy);
  (void)SendFrame(slot, Host2tFrame(link->sequence, '0', escaped), true, queued);
}

void TreatHost2TMessage(socket_ref slot, const void* bytes, int length) {
  {
    ServerLock lock;
    Host2tLink* link = link_of(slot);
    if (!link) return;
    if (length > 0) link->incomplete.append(static_cast<const char*>(bytes), size_t(length));
    if (link->incomplete.size() > size_t(kMaxKept)) {
      link->incomplete.clear();
      char line[160];
      std::snprintf(line, sizeof line,
                    "Payment link on socket %d: more than %d bytes without a whole frame; dropped and closed",
                    int(slot), kMaxKept);
      log_host2t(line);
      CloseSocketNoMutexFn(slot, true, "payment link overrun");
      return;
    }
  }
  // Inside a client request nothing is parsed: the bytes wait.
  if (GetThreadSendLevel() != 0) return;
  for (;;) {
    ScriptWork work;
    {
      ServerLock lock;
      Host2tLink* link = link_of(slot);
      if (!link) return;
      const size_t end = link->incomplete.find(char(kEtx));
      if (end == std::string::npos) return;
      const std::string frame = link->incomplete.substr(0, end + 1);
      link->incomplete.erase(0, end + 1);
      treat_frame(slot, link, frame, work);
    }
    run_work(slot, work);
  }
}

void PollHost2t() {
  const socket_ref slot = g_paymentSlot.load();
  for (;;) {
    Host2tEntry* failed = nullptr;
    {
      ServerLock lock;
      Host2tLink* link = link_of(slot);
      if (!link) return;
      const int32_t now = now_ms();
      for (Host2tEntry* e = link->first; e; e = e->next) {
        if (e->sends >= kMaxSends) {
          unlink_entry(link, e);
          failed = e;
          break;
        }
        // A frame only queued so far is due at once.
        if (e->sends == 0 || now - e->sent_ms > kResendMs) {
          resend(slot, e);
          return;
        }
      }
      if (!failed) return;
    }
    // Given up: the walk goes on after the scripts were told.
    TreatMessageFailed(slot, failed);
  }
}

void TreatMessageFailed(socket_ref slot, Host2tEntry* entry) {
  (void)slot;
  if (!entry) return;
  if (QslRoutineDefined("BamboraTreatMessageFailed")) {
    glExecType* exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    const int32_t before = exec->stackSz;
    hstring frame;
    frame.copy_data(entry->frame.data(), int(entry->frame.size()));
    Push_hstr(frame, exec);
    (void)CallQsl("BamboraTreatMessageFailed");
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  delete entry;
}

void ForgetHost2tSlot(socket_ref slot) {
  m4socket* s = Slot(slot);
  if (!s) return;
  auto* pool = reinterpret_cast<VarPool*>(s->kind_data[kPoolWord]);
  FreeVarPool(&pool);
  auto* link = reinterpret_cast<Host2tLink*>(s->kind_data[kLinkWord]);
  if (link) {
    for (Host2tEntry* e = link->first; e;) {
      Host2tEntry* next = e->next;
      delete e;
      e = next;
    }
    delete link;
  }
  s->kind_data[kPoolWord] = 0;
  s->kind_data[kLinkWord] = 0;
  socket_ref expected = slot;
  (void)g_paymentSlot.compare_exchange_strong(expected, -1);
}

int Host2tPending(socket_ref slot) {
  ServerLock lock;
  Host2tLink* link = link_of(slot);
  if (!link) return -1;
  int n = 0;
  for (Host2tEntry* e = link->first; e; e = e->next) n++;
  return n;
}
