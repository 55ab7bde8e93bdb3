// Background file transfers between a client and its server, and between
// two servers: each is a FileTransfer that the main thread advances a few
// kilobytes per pass (PollOnIdle) until it completes, fails or is
// cancelled; the pass that ends it finishes and frees it.
//
// Ordinary transfers exchange blocks with the client's server: request
// 2030 puts a block into an attachment file, 50 fetches one (the file's
// first 16 bytes are its attachment header: type, creator, size, second
// size; little-endian). Version-independent ones open a connection of
// their own to host:port and speak in the receiving server's transfer
// session (the key): 171 block up, 173 block down, 174 size, 172 end;
// their files have no header. Their completion routine is called with
// (remote name, key, argument, done): done is false for a cancelled or
// failed transfer.
//
// A download that does not complete leaves no local file. Main thread
// only; no transfer starts an exchange while the thread waits for a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/m4thread.h"

class record;
struct handle_dummy_struct;
struct PipelinedRequest;

class FileTransfer {
 public:
  enum kDirection { kUpload = 0, kDownload = 1 };
  enum State {
    kUploadOpen = 0,
    kUploading = 1,
    kUploadDone = 2,
    kDownloadReady = 3,
    kDownloading = 4,
    kDownloadDone = 5,
    kUploadCancelled = 6,
    kDownloadCancelled = 7,
    kFailed = 8,
  };

  // An ordinary transfer.
  FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction, int company,
               bool showProgress);
  // An ordinary transfer with its record work. An upload names its
  // "Attach2Vc" record (stored with "Uploading" 1) and the record it
  // belongs to: when it completes the attachment gets "Uploading" 0 and its
  // size and the owner's link its text; when it is cancelled or fails the
  // attachment record goes (with its links) and the server's partial file
  // with it. A download with a slot collects the bytes and hands a copy to
  // *slot when complete (no local file); openWhenDone hands a completed
  // local file to the desktop. The transfer owns the records.
  FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction,
               std::unique_ptr<record> attachment, std::unique_ptr<record> owner, int company, bool showProgress,
               handle_dummy_struct** slot, bool openWhenDone);
  // A version-independent transfer; it starts polling at once (a main
  // event), so it runs without an idle loop too. clientTransfer marks a
  // transfer started in a client of a remote server.
  FileTransfer(const std::string& remoteName, const std::string& localPath, kDirection direction, int company,
               const std::string& host, int port, const std::string& key, const std::string& routine,
               const std::string& argument, bool clientTransfer);
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // One pass over every transfer; true while some remain.
  static bool PollOnIdle();
  static int Running();
  // The running transfer of the local path, or none.
  static FileTransfer* Find(const std::string& localPath);
  // The running transfer of the id, or none once it has ended: windows
  // and callers keep the id, never the object, which the list frees.
  static FileTransfer* ById(int32_t id);
  int32_t id() const { return id_; }
  // Upload states 0 and 1 become 6, download states 3 and 4 become 7; the
  // next pass finishes it.
  void Cancel();
  int state() const { return state_; }
  int64_t position() const { return position_; }
  int64_t size() const { return size_; }

 private:
  void Init(kDirection direction);
  void Poll(int count);
  void UploadHeader();
  void UploadData(int32_t length);
  // False, with the transfer failed and a log line saying why, when data
  // of this size would end past what the transfer's wire form can address.
  bool WithinWireForm(int64_t size);
  void RequestHeader();
  void RequestData(int32_t length);
  // Ordinary transfers keep several blocks outstanding on the client's
  // connection (bounded by the bytes in flight); their answers are taken
  // oldest first, so the file is written in order.
  struct BlockWindow;
  bool StartBlock(int32_t length);
  bool TakeOldestBlock();
  void DropBlocksInFlight();
  bool WindowEmpty() const;
  void DoFinish();
  // The transfer's progress (a log line) when it shows one.
  void DisplayProgress();
  bool Connect(bool reuse);

  std::unique_ptr<record> attachment_, owner_;
  handle_dummy_struct** slot_ = nullptr;
  std::string received_;
  bool openWhenDone_ = false;
  // Ordinary transfers do the record work at their end.
  bool linkUpdate_ = true;
  // The upload's first block made the remote file: only then is a
  // partial file there to remove.
  bool created_ = false;
  void FinishRecords(int state);
  int32_t id_ = 0;
  // A version-independent upload that cannot connect tries again after a
  // pause, a bounded number of times.
  int connectTries_ = 0;
  int64_t nextConnectMs_ = 0;
  std::string remote_, local_;
  int64_t position_ = 0, size_ = 0;
  int32_t secondSize_ = 0;
  int fd_ = -1;
  FileTransfer* next_ = nullptr;
  int64_t inFlight_ = 0;
  std::unique_ptr<BlockWindow> window_;
  int64_t remoteOffset_ = 0;
  int32_t type_ = 0, creator_ = 0;
  int company_ = 0;
  bool progress_ = false;
  bool vi_ = false;
  bool clientTransfer_ = false;
  std::string key_, host_;
  int port_ = -1;
  socket_ref socket_ = -1;
  std::string routine_, argument_;
  kDirection direction_ = kUpload;
  int state_ = kFailed;
};

// The block requests. SendTransBlock: 2030 on the client's connection,
// the reply's status (-2 when no reply came: a block is never taken for
// stored unless the server said so). SendDeleteAttachFile: 83, the
// server's status (-2 when no reply came). GetTransBlock: 50, 1 when
// it could not be exchanged, else the status; with status 0 the block is
// copied into buffer (zero-padded to length). SendTransBlockVI: 171 on
// socket, -2 when no reply came. SendEndFileTransferVI: 172, no reply.
int16_t SendTransBlock(const std::string& name, const void* block, uint64_t offset, int32_t length, bool create);
int16_t SendDeleteAttachFile(const std::string& name);
int16_t GetTransBlock(const std::string& name, void* buffer, int32_t offset, int32_t length, bool plain);
int16_t SendTransBlockVI(const std::string& name, const void* block, int32_t offset, int32_t length, bool create,
                         socket_ref socket, const std::string& key);
void SendEndFileTransferVI(const std::string& name, socket_ref socket, const std::string& key);
// The same block write (not the first one, which creates the file) and
// block read, sent without waiting so that several are outstanding at
// once; null when requests do not go over the socket path (then the
// waiting forms above are used). Each started request is finished once:
// FinishTransBlock gives SendTransBlock's status, FinishGetTransBlock
// GetTransBlock's (the block copied into buffer).
PipelinedRequest* StartTransBlock(const std::string& name, const void* block, uint64_t offset, int32_t length);
int16_t FinishTransBlock(PipelinedRequest* request);
PipelinedRequest* StartGetTransBlock(const std::string& name, int32_t offset, int32_t length, bool plain);
int16_t FinishGetTransBlock(PipelinedRequest* request, void* buffer, int32_t length);
