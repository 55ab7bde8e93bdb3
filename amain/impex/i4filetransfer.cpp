#include "impex/i4filetransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "client/m4server2server.h"
#include "impex/i4attach.h"
#include "impex/i4transfile.h"
#include "links/l4comments.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "winmgr/w4wait.h"
#include "files/f4log.h"
#include "net/s4events.h"
#include "net/s4listen.h"
#include "net/s4mainqueue.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "vm/m4exec.h"
#include "compiler/q4callin.h"
#include "vm/m4execqsl.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Request numbers of the version-independent exchange (frozen).
constexpr int16_t kViBlock = 171;
constexpr int16_t kViEnd = 172;
constexpr int16_t kViGetBlock = 173;
constexpr int16_t kViGetSize = 174;
// The main event that drives version-independent transfers.
constexpr kTxMessageType kPollEvent = kTxMessageType(27);
constexpr int kConnectSeconds = 10;
constexpr int kViReplyMs = 30000;
constexpr int kEndFlushMs = 2000;
// The bytes a pass starts, shared among the transfers: a block costs a
// request however small it is, and a pass only starts its block (the
// answers are taken later), so a 256 KiB block keeps the idle tick short
// and the transfer at the disk's pace.
constexpr int32_t kPassBytes = 262144;
// A version-independent upload whose connection fails tries again after
// 30 s, ten times at most.
constexpr int64_t kConnectRetryMs = 30000;
constexpr int kConnectTries = 10;
// The bytes in flight: enough blocks that the connection never runs dry
// while the oldest answer is awaited.
constexpr int32_t kMaxInFlight = 2 << 20;
// The transfer forms carry the data's size and the block offsets as signed
// 32-bit numbers (the 64-bit upload offset still follows a header whose
// size field is 32-bit): the data must end within them, or the offsets
// would wrap.
constexpr int64_t kWireLimit = INT32_MAX;

struct TransferList {
  FileTransfer* head = nullptr;
  int32_t lastId = 0;
  int lastCount = 0;
  bool inPoll = false;
};
TransferList g_list;

void TransferLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

int PollEvent(kTxMessageType, void* data, socket_ref, TimingData*) {
  delete static_cast<int*>(data);
  (void)FileTransfer::PollOnIdle();
  return 0;
}

void PostPoll() {
  static std::once_flag once;
  std::call_once(once, [] { SetMessageHandler(kPollEvent, PollEvent); });
  // A marker, so that the event is never taken for an empty one.
  CommonEnqueueMessage(new int(0), kPollEvent, -1, 0);
}

void PutLE(unsigned char* at, int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; i++) at[i] = uint8_t(v >> (8 * i));
}
int32_t GetLE(const unsigned char* at) {
  return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

// All of the bytes at offset; false when a write fails (a full disk).
bool WriteAll(int fd, const char* bytes, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, offset + off_t(done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A request's answer (its status and reply body, which is freed here):
// the reply's reader goes to read. False when no reply came.
template <typename Read>
bool ReadAnswer(int16_t status, handle_dummy_struct* reply, Read read) {
  int code = 0;
  const bool ok = EvaluateM4Status(status, &code) && reply;
  if (ok) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    read(in);
  }
  if (reply) m4free(reply);
  return ok;
}

// One request on the client's connection; the reply's reader goes to read.
// False when no reply came.
template <typename Read>
bool ClientRequest(int16_t type, m4area* body, Read read) {
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(type, body, &reply);
  FreeM4Area(body);
  return ReadAnswer(status, reply, read);
}

template <typename Read>
bool ViRequest(int16_t type, m4area* body, socket_ref socket, Read read) {
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int code = 0;
  const bool ok = SendM4Server2ServerMessage(type, body, &reply, &in, 0, socket, &code, kViReplyMs);
  FreeM4Area(body);
  if (ok) read(in);
  if (reply) m4free(reply);
  return ok;
}

// The sized block of a reply into buffer: at most length bytes, the rest
// zero. False when the reply holds no block.
bool ReadBlockInto(mem_reader& in, void* buffer, int32_t length) {
  handle_dummy_struct* block = nullptr;
  int32_t size = 0;
  in.get_handle(&block, &size);
  const bool ok = in.complete() && block;
  std::memset(buffer, 0, size_t(length));
  if (ok) std::memcpy(buffer, block, size_t(std::min(size, length)));
  if (block) m4free(block);
  return ok;
}

}  // namespace

namespace {

m4area* WriteBlockBody(const std::string& name, const void* block, uint64_t offset, int32_t length, bool create) {
  m4area* body = NewM4Area();
  ROSendStrm(body, HstrOf(name));
  ROSendBool(body, create);
  ROSendUInt64(body, offset);
  ROSendSzBlock(body, block, length);
  return body;
}

// The status of a block write's answer; a block without a reply is not
// taken for stored.
int16_t WriteBlockStatus(int16_t sent, handle_dummy_struct* reply) {
  int16_t status = -2;
  (void)ReadAnswer(sent, reply, [&](mem_reader& in) {
    status = in.get_int();
    if (in.failed) status = -2;
  });
  return status;
}

m4area* ReadBlockBody(const std::string& name, int32_t offset, int32_t length, bool plain) {
  m4area* body = NewM4Area();
  ROSendBool(body, plain);
  ROSendStrm(body, HstrOf(name));
  ROSendLong(body, offset);
  ROSendLong(body, length);
  ROSendStrm(body, HstrOf(""));
  return body;
}

// The status of a block read's answer, its block copied into buffer.
int16_t ReadBlockStatus(int16_t sent, handle_dummy_struct* reply, void* buffer, int32_t length) {
  int16_t status = 1;
  const bool exchanged = ReadAnswer(sent, reply, [&](mem_reader& in) {
    status = in.get_int();
    if (status == 0 && !ReadBlockInto(in, buffer, length)) status = 1;
  });
  return exchanged ? status : int16_t(1);
}

}  // namespace

int16_t SendTransBlock(const std::string& name, const void* block, uint64_t offset, int32_t length, bool create) {
  m4area* body = WriteBlockBody(name, block, offset, length, create);
  handle_dummy_struct* reply = nullptr;
  const int16_t sent = SendM4MessageStatus(mpFileTransBlock2, body, &reply);
  FreeM4Area(body);
  return WriteBlockStatus(sent, reply);
}

PipelinedRequest* StartTransBlock(const std::string& name, const void* block, uint64_t offset, int32_t length) {
  m4area* body = WriteBlockBody(name, block, offset, length, false);
  PipelinedRequest* request = StartPipelinedRequest(mpFileTransBlock2, body);
  FreeM4Area(body);
  return request;
}

int16_t FinishTransBlock(PipelinedRequest* request) {
  handle_dummy_struct* reply = nullptr;
  const int16_t sent = FinishPipelinedRequest(request, &reply);
  return WriteBlockStatus(sent, reply);
}

int16_t SendDeleteAttachFile(const std::string& name) {
  m4area* body = NewM4Area();
  ROSendStrm(body, HstrOf(name));
  int16_t status = -2;
  (void)ClientRequest(mpDeleteAttachFile, body, [&](mem_reader& in) {
    status = in.get_int();
    if (in.failed) status = -2;
  });
  return status;
}

int16_t GetTransBlock(const std::string& name, void* buffer, int32_t offset, int32_t length, bool plain) {
  m4area* body = ReadBlockBody(name, offset, length, plain);
  handle_dummy_struct* reply = nullptr;
  const int16_t sent = SendM4MessageStatus(mpGetFileTransBlock, body, &reply);
  FreeM4Area(body);
  return ReadBlockStatus(sent, reply, buffer, length);
}

PipelinedRequest* StartGetTransBlock(const std::string& name, int32_t offset, int32_t length, bool plain) {
  m4area* body = ReadBlockBody(name, offset, length, plain);
  PipelinedRequest* request = StartPipelinedRequest(mpGetFileTransBlock, body);
  FreeM4Area(body);
  return request;
}

int16_t FinishGetTransBlock(PipelinedRequest* request, void* buffer, int32_t length) {
  handle_dummy_struct* reply = nullptr;
  const int16_t sent = FinishPipelinedRequest(request, &reply);
  return ReadBlockStatus(sent, reply, buffer, length);
}

int16_t SendTransBlockVI(const std::string& name, const void* block, int32_t offset, int32_t length, bool create,
                         socket_ref socket, const std::string& key) {
  m4area* body = NewM4Area();
  ROSendStrm(body, HstrOf(name));
  ROSendStrm(body, HstrOf(key));
  ROSendBool(body, create);
  ROSendLong(body, offset);
  if (block && length >= 0) ROSendSzBlock(body, block, length);
  else ROSendLong(body, -1);
  int16_t status = -2;
  (void)ViRequest(kViBlock, body, socket, [&](mem_reader& in) { status = in.get_int(); });
  return status;
}

void SendEndFileTransferVI(const std::string& name, socket_ref socket, const std::string& key) {
  m4area* body = NewM4Area();
  ROSendStrm(body, HstrOf(name));
  ROSendStrm(body, HstrOf(key));
  // The server sends nothing back: the request goes out without a wait.
  handle_dummy_struct* reply = nullptr;
  int code = 0;
  (void)SendM4Server2ServerMessage(kViEnd, body, &reply, nullptr, 0, socket, &code, kViReplyMs);
  FreeM4Area(body);
  if (reply) m4free(reply);
}

FileTransfer::FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction,
                           int company, bool showProgress)
    : remote_(remoteName), local_(localPath), company_(company), progress_(showProgress) {
  Init(direction);
}

FileTransfer::FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction,
                           std::unique_ptr<record> attachment, std::unique_ptr<record> owner, int company,
                           bool showProgress, handle_dummy_struct** slot, bool openWhenDone)
    : attachment_(std::move(attachment)), owner_(std::move(owner)), slot_(slot), openWhenDone_(openWhenDone),
      remote_(remoteName), local_(localPath), company_(company), progress_(showProgress) {
  Init(direction);
}

FileTransfer::FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction,
                           int company, const std::string& host, int port, const std::string& key,
                           const std::string& routine, const std::string& argument, bool clientTransfer)
    : remote_(remoteName), local_(localPath), company_(company), vi_(true), clientTransfer_(clientTransfer),
      key_(key), host_(host), port_(port), routine_(routine), argument_(argument) {
  linkUpdate_ = false;
  Init(direction);
  PostPoll();
}

void FileTransfer::Init(kDirection direction) {
  direction_ = direction;
  // Ids are never 0 and not given again while the counter runs.
  if (++g_list.lastId <= 0) g_list.lastId = 1;
  id_ = g_list.lastId;
  if (direction == kDownload) {
    position_ = 0;
    size_ = -1;
    // A download into a slot makes no local file.
    if (!slot_) fd_ = OpenDownloadTarget(local_);
    state_ = slot_ || fd_ >= 0 ? kDownloadReady : kFailed;
  } else {
    fd_ = open(local_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      state_ = kUploadOpen;
      (void)WithinWireForm(int64_t(st.st_size));
      size_ = int64_t(st.st_size);
    } else {
      state_ = kFailed;
      TransferLog("File transfer of " + remote_ + ": the local file " + local_ + " cannot be opened");
    }
  }
  if (state_ == kFailed && direction == kDownload)
    TransferLog("File transfer of " + remote_ + ": the local file " + local_ + " cannot be opened");
  next_ = g_list.head;
  g_list.head = this;
}

FileTransfer::~FileTransfer() {
  DropBlocksInFlight();
  if (fd_ >= 0) close(fd_);
  if (socket_ >= 0) CloseSocketNowFn(socket_, "FileTransfer");
}

int FileTransfer::Running() {
  int n = 0;
  for (FileTransfer* t = g_list.head; t; t = t->next_) n++;
  return n;
}

FileTransfer* FileTransfer::ById(int32_t id) {
  if (id == 0) return nullptr;
  for (FileTransfer* t = g_list.head; t; t = t->next_) {
    if (t->id_ == id) return t;
  }
  return nullptr;
}

FileTransfer* FileTransfer::Find(const std::string& localPath) {
  for (FileTransfer* t = g_list.head; t; t = t->next_) {
    if (t->local_ == localPath) return t;
  }
  return nullptr;
}

bool FileTransfer::PollOnIdle() {
  if (g_list.inPoll) return false;
  g_list.inPoll = true;
  int n = g_list.lastCount;
  if (n <= 0) n = g_list.lastCount = 1;
  int visited = 0;
  bool anyVi = false;
  FileTransfer** link = &g_list.head;
  while (FileTransfer* t = *link) {
    visited++;
    anyVi |= t->vi_;
    t->Poll(n);
    const int s = t->state_;
    if (s == kUploadDone || s == kDownloadDone || s >= kUploadCancelled) {
      *link = t->next_;
      t->DoFinish();
      delete t;
    } else {
      link = &t->next_;
    }
  }
  g_list.lastCount = visited;
  // Version-independent transfers are driven by events, not by the idle loop.
  bool viLeft = false;
  for (FileTransfer* t = g_list.head; t; t = t->next_) viLeft |= t->vi_;
  if (anyVi && viLeft) PostPoll();
  g_list.inPoll = false;
  return g_list.head != nullptr;
}

void FileTransfer::Cancel() {
  if (state_ == kUploadOpen || state_ == kUploading) state_ = kUploadCancelled;
  else if (state_ == kDownloadReady || state_ == kDownloading) state_ = kDownloadCancelled;
}

// The blocks of an ordinary transfer sent and not yet answered, oldest
// first. Their bytes in flight are inFlight_ (at most kMaxInFlight), so the
// window holds a bounded number of blocks.
struct FileTransfer::BlockWindow {
  struct Block {
    PipelinedRequest* request = nullptr;
    int64_t position = 0;  // from the data's first byte
    int32_t length = 0;
  };
  std::vector<Block> blocks;
  std::vector<char> buffer;
};

bool FileTransfer::WithinWireForm(int64_t size) {
  // Ordinary transfers put a 16-byte header before the data.
  const int64_t header = vi_ ? 0 : 16;
  if (size >= 0 && size <= kWireLimit - header) return true;
  TransferLog("File transfer of " + remote_ + " refused: " + std::to_string(size) + " bytes are more than the " +
              std::to_string(kWireLimit - header) + " a transfer can carry");
  state_ = kFailed;
  return false;
}

bool FileTransfer::WindowEmpty() const { return !window_ || window_->blocks.empty(); }

bool FileTransfer::StartBlock(int32_t length) {
  if (!window_) window_ = std::make_unique<BlockWindow>();
  // Room first: the oldest answers are taken until the block fits.
  while (inFlight_ + length > kMaxInFlight && !WindowEmpty())
    if (!TakeOldestBlock()) return true;
  BlockWindow::Block block;
  block.position = position_ + inFlight_;
  block.length = length;
  const uint64_t offset = uint64_t(remoteOffset_) + uint64_t(block.position);
  if (direction_ == kUpload) {
    std::vector<char>& buffer = window_->buffer;
    buffer.resize(size_t(length));
    const ssize_t got = pread(fd_, buffer.data(), buffer.size(), off_t(block.position));
    if (got <= 0) {
      TransferLog("File transfer of " + remote_ + " failed: the local file " + local_ + " ended early");
      state_ = kFailed;
      DropBlocksInFlight();
      return true;
    }
    block.length = int32_t(got);
    block.request = StartTransBlock(remote_, buffer.data(), offset, block.length);
  } else {
    block.request = StartGetTransBlock(remote_, int32_t(offset), length, false);  // within kWireLimit
  }
  if (!block.request) {
    // Not over the socket path: the block goes the waiting way, after the
    // ones in flight.
    while (!WindowEmpty())
      if (!TakeOldestBlock()) return true;
    return false;
  }
  window_->blocks.push_back(block);
  inFlight_ += block.length;
  return true;
}

bool FileTransfer::TakeOldestBlock() {
  const BlockWindow::Block block = window_->blocks.front();
  window_->blocks.erase(window_->blocks.begin());
  inFlight_ -= block.length;
  if (direction_ == kUpload) {
    const int16_t status = FinishTransBlock(block.request);
    // A refused block fails the transfer: the file on the other side would
    // miss it.
    if (status != 0) {
      TransferLog("File transfer of " + remote_ + " failed at byte " + std::to_string(block.position) +
                  (status == -2 ? ": no reply from the other server" : ": the block was refused"));
      state_ = kFailed;
      DropBlocksInFlight();
      return false;
    }
  } else {
    std::vector<char>& buffer = window_->buffer;
    buffer.resize(size_t(block.length));
    bool written = FinishGetTransBlock(block.request, buffer.data(), block.length) == 0;
    if (written && slot_) received_.append(buffer.data(), buffer.size());
    else if (written) written = WriteAll(fd_, buffer.data(), buffer.size(), off_t(block.position));
    if (!written) {
      TransferLog("File transfer of " + remote_ + " broke off at byte " + std::to_string(block.position));
      state_ = kFailed;
      DropBlocksInFlight();
      return false;
    }
  }
  position_ += block.length;
  return true;
}

void FileTransfer::DropBlocksInFlight() {
  if (!window_) return;
  // Every started request is answered or given up before the transfer
  // ends, and before a failed upload's partial file is removed.
  std::vector<char> scratch;
  for (const BlockWindow::Block& block : window_->blocks) {
    if (direction_ == kUpload) {
      (void)FinishTransBlock(block.request);
    } else {
      scratch.resize(size_t(block.length));
      (void)FinishGetTransBlock(block.request, scratch.data(), block.length);
    }
  }
  window_->blocks.clear();
  inFlight_ = 0;
}

void FileTransfer::Poll(int count) {
  if (GetThreadSendLevel() != 0) return;
  // A pass starts at most kPassBytes (shared among the transfers) past the
  // bytes already asked for; the blocks in flight are answered later.
  int32_t block = kPassBytes / count;
  if (size_ >= 0) block = int32_t(std::min<int64_t>(block, size_ - position_ - inFlight_));
  switch (state_) {
    case kUploadOpen: UploadHeader(); break;
    case kUploading:
      if (block > 0) UploadData(block);
      // Everything is asked for: the last answers complete the file.
      else while (state_ == kUploading && !WindowEmpty() && TakeOldestBlock()) {}
      // An empty file is complete once its first block is in.
      if (state_ == kUploading && position_ >= size_) state_ = kUploadDone;
      break;
    case kDownloadReady: RequestHeader(); break;
    case kDownloading:
      if (block > 0) RequestData(block);
      else while (state_ == kDownloading && !WindowEmpty() && TakeOldestBlock()) {}
      if (state_ == kDownloading && position_ >= size_) state_ = kDownloadDone;
      break;
    default: break;
  }
  DisplayProgress();
}

void FileTransfer::DisplayProgress() {
  if (progress_ && state_ != kFailed && size_ > 0) FileTransWait(uint64_t(position_), uint64_t(size_), 0);
}

bool FileTransfer::Connect(bool reuse) {
  if (!TcpRunning()) InitTCP(false);
  int error = 0;
  // A server connection: the request path sends on connections of that kind.
  // Never another transfer's connection: each closes its own at its end.
  (void)reuse;
  socket_ = OpenConnection(HstrOf(host_), port_, false, s_server, kConnectSeconds, &error);
  if (socket_ < 0) {
    TransferLog("Failed connecting to server: " + host_ + ":" + std::to_string(port_));
    return false;
  }
  // These requests and their replies travel unpacked (a new connection
  // expects packed frames).
  ServerLock lock;
  if (m4socket* s = Slot(socket_)) s->pack_kind = 0;
  return true;
}

void FileTransfer::UploadHeader() {
  int16_t status;
  if (vi_) {
    // Without a connection a later pass tries again: after a pause, so
    // that the main thread is not held by a connect at every pass, and
    // only so many times.
    if (socket_ < 0) {
      const int64_t now = int64_t(MillisecondsSinceStart());
      if (connectTries_ > 0 && now < nextConnectMs_) return;
      if (!Connect(true)) {
        if (++connectTries_ >= kConnectTries) {
          TransferLog("File transfer of " + remote_ + " given up: no connection to " + host_ + ":" +
                      std::to_string(port_) + " after " + std::to_string(connectTries_) + " tries");
          state_ = kFailed;
        }
        nextConnectMs_ = now + kConnectRetryMs;
        return;
      }
    }
    status = SendTransBlockVI(remote_, nullptr, 0, -1, true, socket_, key_);
  } else {
    unsigned char header[16];
    PutLE(header, type_);
    PutLE(header + 4, creator_);
    PutLE(header + 8, int32_t(size_));  // within kWireLimit
    PutLE(header + 12, 0);
    status = SendTransBlock(remote_, header, 0, 16, true);
    remoteOffset_ = 16;
  }
  if (status == 0) {
    created_ = true;
    // An empty file is complete with its first block.
    state_ = position_ >= size_ ? kUploadDone : kUploading;
    return;
  }
  const char* why = status == -9999 ? "the name is in use"
                    : status == -2  ? "no reply from the other server"
                    : status == -1 && vi_ ? "the other server has no such transfer session"
                                          : "the server refused it";
  TransferLog("File transfer of " + remote_ + " failed (" + std::to_string(status) + "): " + why);
  state_ = kFailed;
}

void FileTransfer::UploadData(int32_t length) {
  if (!vi_ && StartBlock(length)) return;
  std::vector<char> buffer(static_cast<size_t>(length));
  const ssize_t got = pread(fd_, buffer.data(), buffer.size(), off_t(position_));
  if (got <= 0) {
    TransferLog("File transfer of " + remote_ + " failed: the local file " + local_ + " ended early");
    state_ = kFailed;
    return;
  }
  const int32_t count = int32_t(got);
  inFlight_ += count;
  const int16_t status = vi_ ? SendTransBlockVI(remote_, buffer.data(), int32_t(position_ + remoteOffset_), count, false,
                                                socket_, key_)
                             : SendTransBlock(remote_, buffer.data(), uint64_t(position_ + remoteOffset_), count, false);
  inFlight_ -= count;
  // A refused block fails the transfer: the file on the other side would
  // miss it.
  if (status != 0) {
    TransferLog("File transfer of " + remote_ + " failed at byte " + std::to_string(position_) +
                    (status == -2 ? ": no reply from the other server" : ": the block was refused"));
    state_ = kFailed;
    return;
  }
  position_ += count;
  if (position_ >= size_) state_ = kUploadDone;
}

void FileTransfer::RequestHeader() {
  int16_t status = -2;
  if (vi_) {
    if (!Connect(false)) {
      state_ = kFailed;
      return;
    }
    m4area* body = NewM4Area();
    ROSendStrm(body, HstrOf(remote_.substr(0, 255)));
    ROSendStrm(body, HstrOf(key_));
    int64_t size = -1;
    (void)ViRequest(kViGetSize, body, socket_, [&](mem_reader& in) {
      status = in.get_int();
      size = in.get_long();
      if (status == 0 && (!in.complete() || size < 0)) status = -1;
    });
    if (status == 0) size_ = size;
  } else {
    unsigned char header[16];
    status = GetTransBlock(remote_, header, 0, 16, false);
    if (status == 0) {
      type_ = GetLE(header);
      creator_ = GetLE(header + 4);
      size_ = GetLE(header + 8);
      secondSize_ = GetLE(header + 12);
      remoteOffset_ = 16;
      if (size_ < 0) status = -1;
    }
  }
  if (status == 0) {
    if (!WithinWireForm(size_)) return;
    state_ = position_ >= size_ ? kDownloadDone : kDownloading;
    return;
  }
  TransferLog("File transfer of " + remote_ + " failed (" + std::to_string(status) + "): " +
                  (status == -2 ? std::string("no reply from the other server") : "the server refused it"));
  state_ = kFailed;
}

void FileTransfer::RequestData(int32_t length) {
  if (!vi_ && StartBlock(length)) return;
  std::vector<char> buffer(static_cast<size_t>(length));
  inFlight_ += length;
  const int32_t offset = int32_t(remoteOffset_ + position_);  // within kWireLimit
  int16_t status = 1;
  if (vi_) {
    m4area* body = NewM4Area();
    ROSendStrm(body, HstrOf(remote_.substr(0, 255)));
    ROSendStrm(body, HstrOf(key_));
    ROSendLong(body, offset);
    ROSendLong(body, length);
    (void)ViRequest(kViGetBlock, body, socket_, [&](mem_reader& in) {
      status = in.get_int();
      if (status == 0 && !ReadBlockInto(in, buffer.data(), length)) status = 1;
    });
  } else {
    status = GetTransBlock(remote_, buffer.data(), offset, length, false);
  }
  inFlight_ -= length;
  bool written = status == 0;
  if (written && slot_) {
    received_.append(buffer.data(), buffer.size());
  } else if (written) {
    written = WriteAll(fd_, buffer.data(), buffer.size(), off_t(position_));
  }
  if (!written) {
    TransferLog("File transfer of " + remote_ + " broke off at byte " + std::to_string(position_));
    state_ = kFailed;
    return;
  }
  position_ += length;
  if (position_ >= size_) state_ = kDownloadDone;
}

void FileTransfer::DoFinish() {
  DropBlocksInFlight();
  const int s = state_;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // A download that did not complete leaves no part of the file behind.
  if (direction_ == kDownload && s != kDownloadDone && !slot_) unlink(local_.c_str());
  if (!vi_) {
    FinishRecords(s);
    UpdateAllArchives();
    return;
  }
  UpdateAllArchives();
  const bool done = s == kUploading || s == kUploadDone || s == kDownloadDone;
  if (socket_ >= 0) {
    // The end tells the other server the file is there; a failed transfer
    // ends without it (its session runs out).
    if (s != kFailed) {
      SendEndFileTransferVI(remote_, socket_, key_);
      // The end request has no reply: it must have left before the close.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndFlushMs);
      while (SendListSize(socket_, true) > 0 && std::chrono::steady_clock::now() < until) usleep(1000);
    }
    CloseSocketNowFn(socket_, "DoFinish");
    socket_ = -1;
  }
  if (routine_.empty()) return;
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  Push_hstr(HstrOf(remote_), exec);
  Push_hstr(HstrOf(key_), exec);
  Push_hstr(HstrOf(argument_), exec);
  Push_bool(done ? 1 : 0, exec);
  (void)CallQsl(routine_.c_str());
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

void FileTransfer::FinishRecords(int s) {
  if (s == kDownloadDone) {
    if (slot_) *slot_ = received_.empty() ? nullptr : M4HandleFromMem(received_.data(), int(received_.size()));
    if (openWhenDone_ && !slot_) FireUpFile(local_.c_str());
    return;
  }
  if (direction_ != kUpload || !linkUpdate_) return;
  FileDesc2* reg = attachment_ ? attachment_->get_fnr() : nullptr;
  if ((s == kUploading || s == kUploadDone) && position_ == size_) {
    if (!reg) return;
    record stored(reg);
    stored.copy(*attachment_);
    if (attachment_->field_offset("Uploading") >= 0) attachment_->set_integer("Uploading", 0);
    if (attachment_->field_offset("FileSize") >= 0) attachment_->set_long("FileSize", int32_t(size_ / 1024));
    if (!m4_SavePost(reg, stored.get_dpr(), attachment_->get_dpr(), true))
      TransferLog("File transfer of " + remote_ + ": the attachment record could not be updated");
    if (owner_)
      UpdateRLink(owner_->get_fnr(), company_, owner_->get_dpr(), reg, company_, attachment_->get_dpr(), hstring());
    return;
  }
  if (s != kUploadCancelled && s != kFailed) return;
  // A cancelled or failed upload leaves neither a record that names a
  // missing file nor a partial file on the server.
  if (created_) (void)SendDeleteAttachFile(remote_);
  if (!reg) return;
  hstring attachmentId;
  (void)BuildRecordIdStrH(reg, company_, attachment_->get_dpr(), attachmentId);
  record gone(reg);
  gone.copy(*attachment_);
  (void)m4_Remove(reg, gone.get_dpr(), 0, nullptr, -1);
  // The owner's link to the attachment, if its removal left it.
  if (owner_ && attachmentId.length() > 0) {
    hstring ownerId;
    if (BuildRecordIdStrH(owner_->get_fnr(), company_, owner_->get_dpr(), ownerId))
      RemoveRLink(ownerId, attachmentId);
  }
  TransferLog("File transfer of " + remote_ + (s == kFailed ? " failed" : " cancelled") +
              ": its attachment record is removed");
}
