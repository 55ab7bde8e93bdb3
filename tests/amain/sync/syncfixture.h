// What the sync tests share: the registers of tests/data/sync declared in
// this process as its data definition declares them, the sync messages as
// a peer writes them, reading the server's frames, and a server in this
// process whose clients connect over loopback.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "amain/server/serverfixture.h"
#include "data/sync/syncdecl.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4record.h"
#include "engine/d4version.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4recordsenv.h"
#include "startup/m4idlestate.h"
#include "sync/y4autosync.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncround.h"
#include "users/m4usersenv.h"
#include "users/u4access.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace synctest {

using namespace servertest;

inline std::string DataDefText() {
  std::ifstream in(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/datadef.qsl", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The registers and blocks of tests/data/sync/datadef.qsl but "UserVc" and
// "RLinkVc" (the fixtures declare their own, or ask for them).
inline void DeclareSyncRegisters(bool withUsers = false, bool withLinks = false) {
  syncdata::DeclareSyncDictionary(withUsers, withLinks);
}

// A record of "TstSyncVc" with its fields made from n and a fresh UUID.
inline record TstRecord(int32_t n, const char* name = nullptr) {
  record r("TstSyncVc");
  r.set_long("SerNr", n);
  r.set_cstring("Code", ("C" + std::to_string(n)).c_str());
  r.set_cstring("Name", name ? name : ("Record " + std::to_string(n)).c_str());
  r.set_long("Qty", n * 3);
  r.set_cstring("Comment", std::string(size_t(n % 7), 'c').c_str());
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  r.set_uuid("UUID", &id);
  return r;
}

inline m4_uuid_t UUIDOf(const record& r) {
  m4_uuid_t id{};
  r.get_uuid("UUID", &id);
  return id;
}

// ---- Message bodies as a peer writes them ----

// A record (98 from a client: with its sequence; 20 from a server:
// without), no file unless given, no links unless given.
inline void RecordBody(m4area* b, int16_t company, int16_t type, record& r, bool fromClient, uint64_t seq,
                       const std::string* file = nullptr, std::vector<record>* links = nullptr) {
  ROSendInt(b, company);
  ROSendInt(b, type);
  ROSendCStr(b, r.get_fnr()->cname);
  ROSendPost(b, r.get_fnr(), r.get_dpr());
  if (file) ROSendSzBlock(b, file->data(), int32_t(file->size()));
  else ROSendSzBlock(b, nullptr, -1);
  if (fromClient) ROSendSeqnr(b, seq);
  ROSendLong(b, links ? int32_t(links->size()) : 0);
  if (links)
    for (record& l : *links) ROSendPost(b, l.get_fnr(), l.get_dpr());
}

// A delete with the deleted record's image (none: no handle).
inline void DeleteBody(m4area* b, int16_t company, int16_t type, const char* reg, const m4_uuid_t& id,
                       uint64_t histSeq, record* image) {
  ROSendInt(b, company);
  ROSendInt(b, type);
  ROSendCStr(b, reg);
  ROSendUUID(b, &id);
  ROSendSeqnr(b, histSeq);
  if (image) ROSendPost(b, image->get_fnr(), image->get_dpr());
  else ROSendSzBlock(b, nullptr, -1);
}

// A fixed-field block's image.
inline void BlockBody(m4area* b, int16_t company, uint64_t seq, const char* name, block& blk) {
  ROSendInt(b, company);
  ROSendInt(b, 0);
  ROSendSeqnr(b, seq);
  ROSendCStr(b, name);
  BlockDesc* desc = blk.get_bln();
  ROSendBln2(b, desc, const_cast<void*>(blk.data()), desc->length);
}

inline hstring Body(const std::function<void(m4area*)>& fill) {
  m4area* b = NewM4Area();
  fill(b);
  hstring bytes;
  M4AreaToHStr(b, bytes);
  FreeM4Area(b);
  return bytes;
}

inline mem_reader Reader(const hstring& bytes) {
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  return in;
}

// ---- The server's frames ----

struct Frame {
  int16_t type = -1;
  std::string body;  // after the frame head
};

// The next server frame on the connection (pumping this process's main
// queue meanwhile); type -1 when none came within ms or the connection
// closed.
inline Frame ReadFrame(Raw& raw, int ms = 5000) {
  std::string& data = raw.pending;
  auto total = [&] {
    return data.size() < 6 ? size_t(0)
                           : size_t((uint8_t(data[2]) << 24) | (uint8_t(data[3]) << 16) | (uint8_t(data[4]) << 8) |
                                    uint8_t(data[5]));
  };
  bool closed = false;
  Pump(
      [&] {
        if (data.size() >= 6 && data.size() >= total()) return true;
        pollfd p{raw.fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(raw.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) data.append(buffer, size_t(n));
        if (n == 0) closed = true;
        return closed || (data.size() >= 6 && data.size() >= total());
      },
      ms);
  Frame f;
  if (data.size() < 6 || data.size() < total()) return f;
  const std::string frame = data.substr(0, total());
  data.erase(0, total());
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return f;
  f.type = head.type;
  f.body = frame.substr(size_t(head.bodyOffset));
  return f;
}

// A frame's reader over its body.
inline mem_reader BodyReader(const Frame& f) {
  mem_reader in;
  in.set(f.body.data(), int32_t(f.body.size()), 0);
  return in;
}

// A record result as read from 18: result, company, register, UUID, the
// server's sequence and the client's.
struct Result {
  int16_t result = -1;
  int16_t company = -1;
  std::string reg;
  m4_uuid_t id{};
  uint64_t seq = 0;
  uint64_t clientSeq = 0;
};
inline Result ReadResult(const Frame& f, bool withClientSeq = true) {
  mem_reader in = BodyReader(f);
  Result r;
  r.result = in.get_int();
  r.company = in.get_int();
  char name[256] = {0};
  in.get_cstring(name, 255);
  r.reg = name;
  in.read(r.id.bytes, 20);
  r.seq = in.get_seqnr();
  if (withClientSeq) r.clientSeq = in.get_seqnr();
  return r;
}

// The server in this process: its clients (Raw) register and log in over
// loopback; the test runs the sync round itself.
class SyncServerTest : public Sessions {
 protected:
  void DeclareTestRegisters() override { DeclareSyncRegisters(true, false); }
  void SetUp() override {
    Sessions::SetUp();
    savedModule_ = grecordsp->currentModule;
    grecordsp->currentModule.copyc("modServ");
    ResetSyncState();
  }
  void TearDown() override {
    ResetSyncState();
    grecordsp->currentModule = savedModule_;
    Sessions::TearDown();
  }
  static void ResetSyncState() {
    ClearSyncQueue();
    ClearSyncOutbox();
    ClearAutoSync();
    ClearSlotSyncRequests();
    DisposeHBlockSyncData();
    ResetSyncRound();
    SetThreadCompno(1);
  }
  // Sends a request the server queues and waits until the server in this
  // process has queued it (the frames already on their way stay unread).
  void Send(Raw& raw, int16_t type, const std::function<void(m4area*)>& fill) {
    const size_t before = SyncQueueItems().size();
    raw.Send(type, fill);
    ASSERT_TRUE(Pump([&] { return SyncQueueItems().size() > before; }, 5000));
  }
  // One round of the sync task.
  static void Round() { PollSync(); }
  // The session's rights: the rows given, everything else full.
  void Rights(Raw& raw, std::vector<SlotAccessRow> rows) {
    auto access = std::make_shared<SlotAccessRec>();
    access->rows = std::move(rows);
    SetSlotAccess(FindSlot(raw.session), access);
  }
  // The stored record of the UUID (and its sequence); false when none.
  bool Stored(const m4_uuid_t& id, record& out, m4sequence* seq = nullptr) {
    FileDesc2* reg = out.get_fnr();
    out.clear();
    out.set_uuid("UUID", &id);
    int32_t recid = -1;
    uint64_t s = 0;
    if (!Do_ReadFirstCKey(reg, "UUID", out.get_dpr(), 0, kIxExact, &recid, nullptr, &s, 1)) return false;
    if (seq) *seq = m4sequence(s);
    return std::memcmp(UUIDOf(out).bytes, id.bytes, 20) == 0;
  }
  hstring savedModule_;
};

// The server in this process with sync switched on for company 1 and one
// session "ANN" (a) signed in.
class SyncServingTest : public SyncServerTest {
 protected:
  void SetUp() override {
    SyncServerTest::SetUp();
    tst = NameToVc(ggp, "TstSyncVc");
    ASSERT_NE(tst, nullptr);
    M4BlockSetInt(1, "ModuleBlock", "ExportSeqNr", 1);
    M4BlockSetInt(1, "SyncOptionBlock", "Activate", 1);
    SignIn(a, "ANN", "127.0.0.1", "M1");
  }
  // Stores record n of TstRecord; the record as made.
  record Insert(int n) {
    record r = TstRecord(n);
    int32_t id = 0;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1)) << n;
    return r;
  }
  // A user "EVE" stored with a fresh UUID (user registers are never served).
  record InsertUser() {
    record user(NameToVc(ggp, "UserVc"));
    user.set_cstring("Code", "EVE");
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, 20);
    user.set_uuid("UUID", &id);
    int32_t rid = 0;
    int16_t error = 0;
    (void)m4_InsertPost1(user.get_fnr(), user.get_dpr(), &rid, &error, -1);
    return user;
  }
  FileDesc2* tst = nullptr;
  Raw a;
};

// The shared contents of tests/data/sync/makesync.qsl (the group PEERS
// with the right "ServerSync", the users SYNC and W, 1,000 records of
// "TstSyncVc") made in a server folder that holds the data definition and
// a "qsl" folder, by a one-shot run before its server starts.
inline void MakeSyncData(const TempFolder& folder) {
  std::filesystem::copy_file(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/makesync.qsl",
                             folder.file("qsl/makesync.qsl"), std::filesystem::copy_options::overwrite_existing);
  RunResult made = RunTarno(folder.path(), {"--workdir", folder.path(), "--autoqsl", "MakeSyncData"});
  ASSERT_FALSE(made.timedOut);
  ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(folder.file("tarno.log"));
  ASSERT_EQ(ReadWholeFile(folder.file("makesync.log")), "") << ReadWholeFile(folder.file("tarno.log"));
}

// A real "tarno --server" on a folder with the data definition of
// tests/data/sync and its start script (sync switched on), and this
// process as its client; Driver opens a session of its own logged in as
// "SYNC".
inline const std::string& SyncDataDef() {
  static const std::string text = DataDefText();
  return text;
}
class SyncProcessTest : public ServerProcessTest {
 protected:
  SyncProcessTest() : ServerProcessTest(SyncDataDef().c_str()) {}
  void DeclareMore() override { DeclareSyncRegisters(true, true); }
  void SetUp() override {
    ServerProcessTest::SetUp();
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::filesystem::copy_file(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/qsl/syncstart.qsl",
                               server_.file("qsl/syncstart.qsl"));
    tst = NameToVc(ggp, "TstSyncVc");
    ASSERT_NE(tst, nullptr);
  }
  void Driver(Raw& raw) {
    raw.fd = nettest::connect_from("127.0.0.1", port_);
    ASSERT_GE(raw.fd, 0);
    ASSERT_EQ(raw.Register(), 0);
    ASSERT_EQ(raw.Login("SYNC"), 0);
  }
  // Company 1 becomes a live-sync copy of the server's company 1.
  void BecomeLiveSyncClient() {
    SetThreadCompno(1);
    SetCompanyProgMode(1, 4);
    CompanyEntry* entry = CompanyEntryOf(1);
    ASSERT_NE(entry, nullptr);
    entry->tcpip = "127.0.0.1";
    entry->port = port_;
    std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", "SYNC");
    std::snprintf(gusersp->currentPassword, sizeof gusersp->currentPassword, "%s", "sync");
    AddRegisterToAutoSync(tst, 1);
    SetSyncWantedStatus(kSyncWantedStarted);
    SyncState().liveSyncReady = true;
  }
  FileDesc2* tst = nullptr;
};

}  // namespace synctest
