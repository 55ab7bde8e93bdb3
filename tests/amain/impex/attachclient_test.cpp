// A client attaching files at its server: this process a client of a real
// `tarno --server` on loopback, uploading while it waits and in the
// background with the attachment's record work, downloading back, and
// what a cancelled or failed upload leaves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "amain/server/attachfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "impex/i4attach.h"
#include "impex/i4filetransfer.h"
#include "impex/i4images.h"
#include "impex/i4import.h"
#include "links/l4archive.h"
#include "mail/n4attachfile.h"
#include "wire/c4memreader.h"
#include "impex/i4transfile.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "links/l4panelrows.h"
#include "links/l4windowdata.h"
#include "records/m4dbread.h"
#include "values/m4textsearch.h"

using namespace attachtest;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

std::string AttachHeader(uint32_t n, uint32_t m) {
  std::string h(16, '\0');
  for (int i = 0; i < 4; i++) {
    h[size_t(8 + i)] = char((n >> (8 * i)) & 0xFF);
    h[size_t(12 + i)] = char((m >> (8 * i)) & 0xFF);
  }
  return h;
}

// The company of record ids and links: the server's number of the company
// this thread (company 2) is a client of.
constexpr int kIdCompany = 1;

class ClientAttach : public AttachServerTest {
 protected:
  void SetUp() override {
    AttachServerTest::SetUp();
    if (HasFatalFailure()) return;
    server = StartServer();
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    ASSERT_EQ(mkdir(local_.file("up").c_str(), 0755), 0);
  }
  void TearDown() override {
    while (FileTransfer::Running() > 0) (void)FileTransfer::PollOnIdle();
    if (server) server->Stop(SIGTERM);
    AttachServerTest::TearDown();
  }
  // The owner record n of "RtVc", stored at the server.
  std::unique_ptr<record> Owner(int32_t n) {
    auto r = std::make_unique<record>("RtVc");
    r->set_long("SerNr", n);
    hstring name;
    r->set_string("Name", name.copyc(("Owner " + std::to_string(n)).c_str()));
    Insert(*r);
    return r;
  }
  // An attachment record on its way ("Uploading" 1), stored at the server
  // and linked from the owner.
  std::unique_ptr<record> Uploading(int32_t n, const char* fileName, const record& owner) {
    auto a = std::make_unique<record>("Attach2Vc");
    a->set_long("SerNr", n);
    hstring text;
    a->set_string("FileName", text.copyc(fileName));
    a->set_integer("Uploading", 1);
    m4_uuid_t id{};
    for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(n * 17 + i);
    a->set_uuid("UUID", &id);
    Insert(*a);
    EXPECT_TRUE(RLinkRecords(owner.get_fnr(), kIdCompany, owner.get_const_dpr(), a->get_fnr(), kIdCompany,
                             a->get_const_dpr(),
                             hstring(), 0));
    return a;
  }
  static std::string NameOf(const record& a) {
    hstring name;
    GetAttachName(a, name);
    return std::string(name.data(), size_t(name.length()));
  }
  // The stored attachment n, or false.
  static bool ReadAttachment(int32_t n, record& out) {
    out.set_long("SerNr", n);
    return m4_ReadFirstLPMain(out.get_fnr(), out.get_dpr(), 1, kIxExact, nullptr, nullptr);
  }
  // The comment of the link from owner to attachment; "<none>" without one.
  static std::string LinkComment(const record& owner, const record& attachment) {
    hstring from, to;
    EXPECT_TRUE(BuildRecordIdStrH(owner.get_fnr(), kIdCompany, owner.get_const_dpr(), from));
    EXPECT_TRUE(BuildRecordIdStrH(attachment.get_fnr(), kIdCompany, attachment.get_const_dpr(), to));
    record link("RLinkVc");
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", to);
    if (!m4_ReadFirstLPMain(link.get_fnr(), link.get_dpr(), 2, kIxExact, nullptr, nullptr)) return "<none>";
    hstring comment;
    link.get_string("Comment", comment);
    return std::string(comment.data() ? comment.data() : "", size_t(comment.length()));
  }
  // The bound leaves a loaded sanitizer build room for the 5 MB transfers.
  static bool RunTransfers(int seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (FileTransfer::Running() > 0 && std::chrono::steady_clock::now() < until) (void)FileTransfer::PollOnIdle();
    return FileTransfer::Running() == 0;
  }
  bool ServerHas(const std::string& name) const { return access(server_.file("Attach/" + name).c_str(), F_OK) == 0; }
  std::unique_ptr<TarnoProcess> server;
  TempFolder local_;
};

// A 5 MB file uploaded while the caller waits and in the background
// arrives with its header and bytes; the background upload completes its
// record and link text; both come back equal, by the idle download and by a
// background download; removing the record removes its file and links.
TEST_F(ClientAttach, FilesUploadedBothWaysArriveWholeAndComeBackEqual) {
  const std::string data = Pattern(5 * 1000 * 1000, 3);
  const std::string path = local_.file("up/big.bin");
  std::ofstream(path, std::ios::binary) << data;

  EXPECT_EQ(SendTrans2File(path, "SYNCNAME"), int32_t((data.size() + 16) / 1024));
  EXPECT_TRUE(ReadWholeFile(server_.file("Attach/SYNCNAME")) == AttachHeader(uint32_t(data.size()), 0xFFFFFFFF) + data);
  // A name in use is not written again.
  std::ofstream(local_.file("up/small.bin"), std::ios::binary) << "small";
  EXPECT_EQ(SendTrans2File(local_.file("up/small.bin"), "SYNCNAME"), -1);
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/SYNCNAME")).size(), data.size() + 16);

  // The idle download of the attachment-format file.
  const std::string fetched = local_.file("fetched.bin");
  ASSERT_EQ(GetTransFile(fetched, "SYNCNAME", false), 0);
  int segments = 0;
  while (!GetTransFileSeg("SYNCNAME", false)) segments++;
  EXPECT_EQ(segments, int(data.size() / kTransFileSegment));
  EXPECT_TRUE(ReadWholeFile(fetched) == data);

  std::unique_ptr<record> owner = Owner(1);
  std::unique_ptr<record> attachment = Uploading(1, "big.bin", *owner);
  const std::string name = NameOf(*attachment);
  EXPECT_EQ(LinkComment(*owner, *attachment).rfind("big.bin    ", 0), 0u);
  record ownerCopy("RtVc"), attachmentCopy("Attach2Vc");
  ownerCopy.copy(*owner);
  attachmentCopy.copy(*attachment);
  auto* up = new FileTransfer(name, path, FileTransfer::kUpload, std::move(attachment), std::move(owner), kIdCompany, true,
                              nullptr, false);
  const int32_t id = up->id();
  EXPECT_EQ(FileTransfer::ById(id), up);
  ASSERT_TRUE(RunTransfers());
  EXPECT_EQ(FileTransfer::ById(id), nullptr);
  EXPECT_TRUE(ReadWholeFile(server_.file("Attach/" + name)) == AttachHeader(uint32_t(data.size()), 0) + data);
  record stored("Attach2Vc");
  ASSERT_TRUE(ReadAttachment(1, stored));
  EXPECT_EQ(stored.get_integer("Uploading"), 0);
  EXPECT_EQ(stored.get_long("FileSize"), int32_t(data.size() / 1024));
  EXPECT_EQ(LinkComment(ownerCopy, stored).rfind("big.bin    " + std::to_string(data.size() / 1024) + " ", 0), 0u)
      << LinkComment(ownerCopy, stored);
  // The owner's window shows the attachment flag, not the link flag.
  record_window_data rwd;
  GetRecordWindowData(ownerCopy.get_fnr(), kIdCompany, ownerCopy.get_const_dpr(), 1, &rwd);
  EXPECT_EQ(rwd.linked, 1);
  EXPECT_EQ(rwd.otherLink, 0);

  // Back by a background download, into a file and into a slot.
  const std::string back = local_.file("back.bin");
  new FileTransfer(name, back, FileTransfer::kDownload, nullptr, nullptr, 2, false, nullptr, false);
  handle_dummy_struct* slot = nullptr;
  new FileTransfer(name, local_.file("never.bin"), FileTransfer::kDownload, nullptr, nullptr, 2, false, &slot, false);
  ASSERT_TRUE(RunTransfers());
  EXPECT_TRUE(ReadWholeFile(back) == data);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(m4blocksize(slot), int32_t(data.size()));
  EXPECT_EQ(std::memcmp(slot, data.data(), data.size()), 0);
  m4free(slot);
  EXPECT_NE(access(local_.file("never.bin").c_str(), F_OK), 0);

  // The record goes with its file and its links.
  (void)m4_Remove(stored.get_fnr(), stored.get_dpr(), 0, nullptr, -1);  // false: the register is empty now
  EXPECT_FALSE(ServerHas(name));
  EXPECT_EQ(LinkComment(ownerCopy, attachmentCopy), "<none>");
  GetRecordWindowData(ownerCopy.get_fnr(), kIdCompany, ownerCopy.get_const_dpr(), 1, &rwd);
  EXPECT_EQ(rwd.linked, 0);
}

// A cancelled upload and one the server refuses (at its first block or
// mid-way) take their attachment record, its link and the partial server
// file with them; an empty file is complete at once.
TEST_F(ClientAttach, CancelledAndFailedUploadsLeaveNoRecordLinkOrPartialFile) {
  // More than five passes of 256 KiB.
  const std::string data = Pattern(3000000, 4);
  const std::string path = local_.file("up/part.bin");
  std::ofstream(path, std::ios::binary) << data;
  std::unique_ptr<record> owner = Owner(2);
  record ownerCopy("RtVc");
  ownerCopy.copy(*owner);

  std::unique_ptr<record> attachment = Uploading(2, "part.bin", *owner);
  record attachmentCopy("Attach2Vc");
  attachmentCopy.copy(*attachment);
  const std::string name = NameOf(*attachment);
  auto* up = new FileTransfer(name, path, FileTransfer::kUpload, std::move(attachment),
                              std::make_unique<record>(ownerCopy), kIdCompany, false, nullptr, false);
  for (int i = 0; i < 5; i++) (void)FileTransfer::PollOnIdle();
  ASSERT_EQ(up->state(), FileTransfer::kUploading);
  EXPECT_TRUE(ServerHas(name));
  up->Cancel();
  ASSERT_TRUE(RunTransfers());
  record gone("Attach2Vc");
  EXPECT_FALSE(ReadAttachment(2, gone));
  EXPECT_EQ(LinkComment(ownerCopy, attachmentCopy), "<none>");
  EXPECT_FALSE(ServerHas(name));

  // A name the server takes for a path: refused at the first block, the
  // record goes, nothing is written anywhere.
  std::unique_ptr<record> refused = Uploading(3, "refused.bin", ownerCopy);
  record refusedCopy("Attach2Vc");
  refusedCopy.copy(*refused);
  new FileTransfer("../refused", path, FileTransfer::kUpload, std::move(refused),
                   std::make_unique<record>(ownerCopy), kIdCompany, false, nullptr, false);
  ASSERT_TRUE(RunTransfers());
  EXPECT_FALSE(ReadAttachment(3, gone));
  EXPECT_EQ(LinkComment(ownerCopy, refusedCopy), "<none>");
  EXPECT_NE(access(server_.file("refused").c_str(), F_OK), 0);

  // Refused mid-way, with blocks in flight: the server's file removed
  // under them.
  std::unique_ptr<record> midway = Uploading(5, "midway.bin", ownerCopy);
  record midwayCopy("Attach2Vc");
  midwayCopy.copy(*midway);
  const std::string midwayName = NameOf(*midway);
  auto* cut = new FileTransfer(midwayName, path, FileTransfer::kUpload, std::move(midway),
                               std::make_unique<record>(ownerCopy), kIdCompany, false, nullptr, false);
  for (int i = 0; i < 5; i++) (void)FileTransfer::PollOnIdle();
  ASSERT_EQ(cut->state(), FileTransfer::kUploading);
  ASSERT_EQ(unlink(server_.file("Attach/" + midwayName).c_str()), 0);
  ASSERT_TRUE(RunTransfers());
  EXPECT_FALSE(ReadAttachment(5, gone));
  EXPECT_EQ(LinkComment(ownerCopy, midwayCopy), "<none>");
  EXPECT_FALSE(ServerHas(midwayName));

  // An empty file: done in the pass that sends its header.
  const std::string empty = local_.file("up/empty.bin");
  std::ofstream(empty, std::ios::binary) << "";
  std::unique_ptr<record> nothing = Uploading(4, "empty.bin", ownerCopy);
  const std::string emptyName = NameOf(*nothing);
  new FileTransfer(emptyName, empty, FileTransfer::kUpload, std::move(nothing), std::make_unique<record>(ownerCopy),
                   kIdCompany, false, nullptr, false);
  (void)FileTransfer::PollOnIdle();
  EXPECT_EQ(FileTransfer::Running(), 0);
  record done("Attach2Vc");
  ASSERT_TRUE(ReadAttachment(4, done));
  EXPECT_EQ(done.get_integer("Uploading"), 0);
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/" + emptyName)), AttachHeader(0, 0));
  // And its download is done in the pass that reads the header.
  new FileTransfer(emptyName, local_.file("empty.back"), FileTransfer::kDownload, nullptr, nullptr, 2, false,
                   nullptr, false);
  (void)FileTransfer::PollOnIdle();
  EXPECT_EQ(FileTransfer::Running(), 0);
  EXPECT_EQ(access(local_.file("empty.back").c_str(), F_OK), 0);
}

// Background downloads keep blocks in flight: a block refused mid-way
// (the server's file removed under them) fails the download, whose local
// file goes and whose slot stays empty; a connection cut mid-way the same.
TEST_F(ClientAttach, DownloadsCutMidwayLeaveNoFileTakenForComplete) {
  const std::string path = local_.file("up/cut.bin");
  std::ofstream(path, std::ios::binary) << Pattern(3000000, 5);
  ASSERT_GT(SendTrans2File(path, "CUTDOWN"), 0);
  const std::string back = local_.file("cut.back");
  handle_dummy_struct* slot = nullptr;
  auto* down = new FileTransfer("CUTDOWN", back, FileTransfer::kDownload, nullptr, nullptr, 2, false, nullptr, false);
  new FileTransfer("CUTDOWN", local_.file("slot.back"), FileTransfer::kDownload, nullptr, nullptr, 2, false, &slot,
                   false);
  for (int i = 0; i < 5; i++) (void)FileTransfer::PollOnIdle();
  ASSERT_EQ(down->state(), FileTransfer::kDownloading);
  ASSERT_EQ(unlink(server_.file("Attach/CUTDOWN").c_str()), 0);
  ASSERT_TRUE(RunTransfers());
  EXPECT_NE(access(back.c_str(), F_OK), 0);
  EXPECT_EQ(slot, nullptr);

  // The connection dropped with blocks in flight.
  ASSERT_GT(SendTrans2File(path, "DROPPED"), 0);
  down = new FileTransfer("DROPPED", back, FileTransfer::kDownload, nullptr, nullptr, 2, false, nullptr, false);
  for (int i = 0; i < 5; i++) (void)FileTransfer::PollOnIdle();
  ASSERT_EQ(down->state(), FileTransfer::kDownloading);
  server->Stop(SIGKILL);
  ASSERT_TRUE(RunTransfers());
  EXPECT_NE(access(back.c_str(), F_OK), 0);
}

// A file attached by a script's path (the client's background upload with
// its record work), the record's pictures asked of the server (one in the
// reply, one too large for it), the archive list fetched from the server,
// and an import file uploaded for the server to import.
TEST_F(ClientAttach, AttachedFilesShowInTheArchiveListAndAsPicturesAndImportsGoToTheServer) {
  std::unique_ptr<record> owner = Owner(5);
  const std::string small = Pattern(2000, 5), big = Pattern(400000, 6);
  std::ofstream(local_.file("up/pic.png"), std::ios::binary) << small;
  std::ofstream(local_.file("up/big.jpg"), std::ios::binary) << big;
  ASSERT_TRUE(AttachNamedFileC(local_.file("up/pic.png"), owner->get_fnr(), owner->get_const_dpr(), kIdCompany,
                               "C:\\pictures\\pic.png"));
  ASSERT_TRUE(RunTransfers());
  ASSERT_TRUE(AttachNamedFileC(local_.file("up/big.jpg"), owner->get_fnr(), owner->get_const_dpr(), kIdCompany,
                               "big.jpg"));
  ASSERT_TRUE(RunTransfers());
  // An empty display name attaches nothing.
  EXPECT_FALSE(AttachNamedFileC(local_.file("up/pic.png"), owner->get_fnr(), owner->get_const_dpr(), kIdCompany,
                                "folder/"));
  record first("Attach2Vc"), second("Attach2Vc"), none("Attach2Vc");
  ASSERT_TRUE(ReadAttachment(1, first));
  ASSERT_TRUE(ReadAttachment(2, second));
  EXPECT_FALSE(ReadAttachment(3, none));
  EXPECT_EQ(first.get_integer("Uploading"), 0);
  // The size unit is a language text (none in tests).
  EXPECT_EQ(LinkComment(*owner, first).rfind("pic.png    1 ", 0), 0u);
  EXPECT_TRUE(ReadWholeFile(server_.file("Attach/" + NameOf(first))) == AttachHeader(2000, 0) + small);

  // The last picture link first: too large for the reply, so only its name
  // and kind come; the picture of the record by the first link alone.
  kImageDataType kind = 0;
  handle_dummy_struct* picture = GetAttachedImageHandle(*owner, kIdCompany, &kind, -1);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(kind, 2);
  RemoveRLink([&] {
    hstring id;
    BuildRecordIdStrH(owner->get_fnr(), kIdCompany, owner->get_const_dpr(), id);
    return id;
  }(), [&] {
    hstring id;
    BuildRecordIdStrH(second.get_fnr(), kIdCompany, second.get_const_dpr(), id);
    return id;
  }());
  picture = GetAttachedImageHandle(*owner, kIdCompany, &kind, -1);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(kind, 3);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(picture), size_t(m4blocksize(picture))) == small);
  m4free(picture);

  // The archive list as the server builds it for this client: one row for
  // the attachment still linked, with the attachment's paste icon.
  hstring ownerId;
  ASSERT_TRUE(BuildRecordIdStrH(owner->get_fnr(), kIdCompany, owner->get_const_dpr(), ownerId));
  handle_dummy_struct* list = nullptr;
  ASSERT_TRUE(Send_FillArchiveW(-1, ownerId, hstring(), false, &list, hstring()));
  ASSERT_NE(list, nullptr);
  mem_reader in;
  in.set(reinterpret_cast<const char*>(list), m4blocksize(list), 0);
  EXPECT_EQ(in.get_long(), 1);
  EXPECT_EQ(in.get_int(), 22);
  unsigned char text[256];
  in.get_to_pstring(text, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]).rfind("pic.png    1 ", 0), 0u);
  m4free(list);

  // An import of the client company: the file goes to the server, which
  // imports it and removes the upload; the settings blocks the client
  // holds are asked for anew afterwards (the company-block marks cleared).
  const std::string backup = local_.file("up/import.txt");
  std::ofstream(backup, std::ios::binary) << "format\t1\r";
  unsigned char* blockFound = GetThreadCYBlockFound();
  ASSERT_NE(blockFound, nullptr);
  blockFound[1] = 1;
  hstring file;
  // The upload's name is the file's behind a tag of its own.
  const auto imports = [&] {
    const std::string log = ReadWholeFile(server_.file("tarno.log"));
    std::vector<std::string> names;
    for (size_t at = log.find("importing Attach/imp"); at != std::string::npos;
         at = log.find("importing Attach/imp", at + 1))
      names.push_back(log.substr(at + 17, log.find_first_of("\r\n", at) - at - 17));
    return names;
  };
  const auto uploadsLeft = [&] {
    int n = 0;
    if (DIR* d = opendir(server_.file("Attach").c_str())) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).find("-import.txt") != std::string::npos ? 1 : 0;
      closedir(d);
    }
    return n;
  };
  EXPECT_TRUE(Do2Import("AutIn", file.copyc(backup.c_str()), false, false)) << ReadWholeFile(local_.file("tarno.log"));
  ASSERT_EQ(imports().size(), 1u) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(imports()[0].substr(imports()[0].size() - 11), "-import.txt");
  EXPECT_EQ(uploadsLeft(), 0);
  EXPECT_EQ(blockFound[1], 0);

  // A file of the plain name already at the server is in no upload's way:
  // the second import of the file goes up under another name and is
  // imported, and that other file is neither read nor removed.
  std::ofstream(server_.file("Attach/import.txt"), std::ios::binary) << "other\t1\r";
  EXPECT_TRUE(Do2Import("AutIn", file.copyc(backup.c_str()), false, false));
  ASSERT_EQ(imports().size(), 2u) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(imports()[0], imports()[1]);
  EXPECT_EQ(uploadsLeft(), 0);
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/import.txt")), "other\t1\r");
}

}  // namespace
