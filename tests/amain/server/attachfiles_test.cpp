// The server's file requests against hostile names, paths and lengths, and
// the right to change attachments: a real `tarno --server`, raw requests
// written on a logged-in session's socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "amain/server/attachfixture.h"
#include "client/m4register.h"
#include "server/s4transfer_int.h"

using namespace attachtest;

namespace {

// The status a refused request carries: the head's status when it is not
// 0, else the body's first value.
int16_t StatusOf(const Answer& a) {
  // A refusal's head may end before its error text.
  if (a.status > 0) return a.status;
  if (!a.got) return -32000;
  mem_reader in;
  in.set(a.body.data(), int(a.body.size()), 0);
  return in.get_int();
}

struct HostileChange {
  const char* what;
  int16_t type;
  std::function<void(m4area*)> body;
};

void Block(m4area* b, int32_t size) {
  std::string bytes(size_t(size), 'x');
  ROSendSzBlock(b, bytes.data(), size);
}

std::function<void(m4area*)> Put(const char* name, bool create, int64_t offset, bool wide, int32_t size = 4) {
  return [=](m4area* b) {
    ROSendCStr(b, name);
    ROSendBool(b, create ? 1 : 0);
    if (wide) ROSendUInt64(b, uint64_t(offset));
    else ROSendLong(b, int32_t(offset));
    Block(b, size);
  };
}

std::function<void(m4area*)> Get(bool plain, const char* name, int32_t offset = 0, int32_t length = 16) {
  return [=](m4area* b) {
    ROSendBool(b, plain ? 1 : 0);
    ROSendCStr(b, name);
    ROSendLong(b, offset);
    ROSendLong(b, length);
    ROSendCStr(b, "");
  };
}

std::function<void(m4area*)> Size(const char* path) {
  return [=](m4area* b) {
    ROSendCStr(b, path);
    ROSendCStr(b, "");
  };
}

std::function<void(m4area*)> Name(const char* name) {
  return [=](m4area* b) { ROSendCStr(b, name); };
}

std::function<void(m4area*)> Package(const char* name) {
  return [=](m4area* b) {
    ROSendInt(b, 0);
    ROSendCStr(b, name);
    ROSendLong(b, 0);
    ROSendLong(b, 16);
    ROSendCStr(b, "");
  };
}

std::function<void(m4area*)> Session(const char* path, bool read) {
  return [=](m4area* b) {
    ROSendCStr(b, path);
    ROSendCStr(b, "00000000-00000000-00000000-00000000-00000000");
    if (read) {
      ROSendLong(b, 0);
      ROSendLong(b, 16);
    } else {
      ROSendBool(b, 1);
      ROSendLong(b, 0);
      Block(b, 4);
    }
  };
}

// Every refusal of the table leaves the server's folder as it was: no file
// outside "Attach/" is made, read out or removed, and the database, journal,
// logs and keys are never served, also not through a link or another case.
TEST_F(AttachServerTest, HostileNamesPathsAndLengthsAreRefusedAndTheFolderStaysTheSame) {
  ASSERT_EQ(mkdir(server_.file("Attach").c_str(), 0755), 0);
  WriteServerFile("Attach/kept.txt", "kept attachment");
  WriteServerFile("loginsalt.key", "secret key");
  WriteServerFile("server.pem", "certificate key");
  WriteServerFile("tarno.log.old", "older log");
  WriteServerFile(".hidden", "hidden");
  WriteServerFile("public.qa", "package");
  ASSERT_EQ(symlink("TARNO.QDB", server_.file("innocent.txt").c_str()), 0);
  ASSERT_EQ(symlink(".", server_.file("here").c_str()), 0);
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(AddUsers());
  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kAdminPassword, "127.0.0.2"));
  const auto before = Snapshot();

  const HostileChange table[] = {
      {"2030 up a level", mpFileTransBlock2, Put("../x", true, 0, true)},
      {"2030 absolute", mpFileTransBlock2, Put("/tmp/x", true, 0, true)},
      {"2030 hidden", mpFileTransBlock2, Put(".x", true, 0, true)},
      {"2030 in a folder", mpFileTransBlock2, Put("a/b", true, 0, true)},
      {"2030 beyond the block cap", mpFileTransBlock2, Put("big", true, 0, true, (1 << 20) + 1)},
      {"47 negative offset", mpFileTransBlock, Put("neg", true, -1, false)},
      {"47 up a level", mpFileTransBlock, Put("..", false, 0, false)},
      {"83 up a level", mpDeleteAttachFile, Name("../public.qa")},
      {"83 empty", mpDeleteAttachFile, Name("")},
      {"50 the database", mpGetFileTransBlock, Get(true, "TARNO.QDB")},
      {"50 the database in another case", mpGetFileTransBlock, Get(true, "./tarno.qdb")},
      {"50 the database through a folder link", mpGetFileTransBlock, Get(true, "here/TARNO.QDB")},
      {"50 the database through a file link", mpGetFileTransBlock, Get(true, "innocent.txt")},
      {"50 the journal", mpGetFileTransBlock, Get(true, "journal/J0000001.QJN")},
      {"50 the journal folder's file in another case", mpGetFileTransBlock, Get(true, "Journal/J0000001.QJN")},
      {"50 the log", mpGetFileTransBlock, Get(true, "tarno.log")},
      {"50 an older log", mpGetFileTransBlock, Get(true, "tarno.log.old")},
      {"50 a key", mpGetFileTransBlock, Get(true, "loginsalt.key")},
      {"50 a certificate", mpGetFileTransBlock, Get(true, "server.pem")},
      {"50 known sessions", mpGetFileTransBlock, Get(true, "known_sessions.dat")},
      {"50 hidden", mpGetFileTransBlock, Get(true, ".hidden")},
      {"50 outside", mpGetFileTransBlock, Get(true, "../x")},
      {"50 attachment up a level", mpGetFileTransBlock, Get(false, "../TARNO.QDB")},
      {"50 zero length", mpGetFileTransBlock, Get(false, "kept.txt", 0, 0)},
      {"50 beyond the block cap", mpGetFileTransBlock, Get(false, "kept.txt", 0, (1 << 20) + 1)},
      {"50 negative offset", mpGetFileTransBlock, Get(false, "kept.txt", -5, 16)},
      {"89 the database", mpGetFileBinSize, Size("TARNO.QDB")},
      {"89 the log", mpGetFileBinSize, Size("tarno.log")},
      {"89 the journal folder", mpGetFileBinSize, Size("journal")},
      {"137 the database", mpGetQAFileTransBlock, Package("TARNO.QDB")},
      {"137 an archive up a level", mpGetQAFileTransBlock, Package("../public.qa")},
      {"138 the log", mpGetQAFileBinSize, Size("tarno.log")},
      {"171 without a session", vi_mpFileTransBlock, Session("x", false)},
      {"173 the database without a session", vi_mpGetFileTransBlock, Session("TARNO.QDB", true)},
      {"174 the database without a session", vi_mpGetFileTransSize, [](m4area* b) {
         ROSendCStr(b, "TARNO.QDB");
         ROSendCStr(b, "00000000-00000000-00000000-00000000-00000000");
       }},
  };
  for (const HostileChange& h : table) {
    admin.Send(h.type, h.body);
    const Answer a = admin.Read(5000);
    const int16_t status = StatusOf(a);
    EXPECT_TRUE(status == msgNotAllowed || status < 0) << h.what << ": " << status;
  }
  // 172 has no reply: the session goes on.
  admin.Send(vi_mpEndFileTransfer, [](m4area* b) {
    ROSendCStr(b, "../x");
    ROSendCStr(b, "nokey");
  });
  EXPECT_EQ(admin.Alive(), 0);
  EXPECT_EQ(Snapshot(), before);
  const std::string log = Log();
  EXPECT_NE(log.find("File transfer refused (a file of the server's own, mpGetFileTransBlock): TARNO.QDB"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("mpFileTransBlock2): ../x"), std::string::npos);

  // What a client may read still comes: an attachment, a package, a plain
  // file of the folder.
  admin.Send(mpGetFileTransBlock, Get(false, "kept.txt", 0, 4));
  EXPECT_EQ(StatusOf(admin.Read()), 0);
  admin.Send(mpGetFileBinSize, Size("public.qa"));
  EXPECT_EQ(StatusOf(admin.Read()), 0);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Writing and removing attachment files needs a user who may change
// attachments; one who may only look at them reads them and nothing more.
TEST_F(AttachServerTest, OnlyAUserWhoMayChangeAttachmentsWritesOrRemovesTheirFiles) {
  ASSERT_EQ(mkdir(server_.file("Attach").c_str(), 0755), 0);
  WriteServerFile("Attach/kept.txt", "kept attachment");
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(AddUsers());
  Raw admin, viewer;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(viewer, "VIEW", kViewerPassword, "127.0.0.3"));

  const HostileChange changes[] = {
      {"2030", mpFileTransBlock2, Put("new2030.bin", true, 0, true)},
      {"47", mpFileTransBlock, Put("new47.bin", true, 0, false)},
      {"83", mpDeleteAttachFile, Name("kept.txt")},
  };
  for (const HostileChange& h : changes) {
    viewer.Send(h.type, h.body);
    EXPECT_EQ(StatusOf(viewer.Read()), msgNotAllowed) << h.what;
  }
  EXPECT_FALSE(access(server_.file("Attach/new2030.bin").c_str(), F_OK) == 0);
  EXPECT_FALSE(access(server_.file("Attach/new47.bin").c_str(), F_OK) == 0);
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/kept.txt")), "kept attachment");
  EXPECT_NE(Log().find("no right to change attachments, mpDeleteAttachFile"), std::string::npos);
  viewer.Send(mpGetFileTransBlock, Get(false, "kept.txt", 0, 4));
  EXPECT_EQ(StatusOf(viewer.Read()), 0);

  for (const HostileChange& h : changes) {
    admin.Send(h.type, h.body);
    EXPECT_EQ(StatusOf(admin.Read()), 0) << h.what;
  }
  EXPECT_TRUE(access(server_.file("Attach/new2030.bin").c_str(), F_OK) == 0);
  EXPECT_FALSE(access(server_.file("Attach/kept.txt").c_str(), F_OK) == 0);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// An upload goes on only into the file its own session made with the
// upload's first block: a block that names an attachment already there,
// or one another session is uploading, writes nothing into it.
TEST_F(AttachServerTest, UploadBlocksWriteOnlyIntoTheFileTheirOwnSessionMade) {
  ASSERT_EQ(mkdir(server_.file("Attach").c_str(), 0755), 0);
  WriteServerFile("Attach/kept.txt", "kept attachment");
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(AddUsers());
  Raw first, second;
  ASSERT_NO_FATAL_FAILURE(SignIn(first, "ADM", kAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(second, "ADM", kAdminPassword, "127.0.0.2"));
  first.Send(mpFileTransBlock2, Put("up.bin", true, 0, true));
  ASSERT_EQ(StatusOf(first.Read()), 0);
  const struct {
    const char* what;
    Raw* from;
    int16_t type;
    std::function<void(m4area*)> body;
  } overwrites[] = {
      {"2030 over an attachment", &first, mpFileTransBlock2, Put("kept.txt", false, 0, true)},
      {"47 over an attachment", &first, mpFileTransBlock, Put("kept.txt", false, 2, false)},
      {"2030 into another session's upload", &second, mpFileTransBlock2, Put("up.bin", false, 0, true)},
      {"2030 creating an attachment there", &second, mpFileTransBlock2, Put("kept.txt", true, 0, true)},
  };
  for (const auto& o : overwrites) {
    o.from->Send(o.type, o.body);
    EXPECT_EQ(StatusOf(o.from->Read()), transfer::kAttachmentExists) << o.what;
  }
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/kept.txt")), "kept attachment");
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/up.bin")), "xxxx");
  // Its own session goes on with the upload.
  first.Send(mpFileTransBlock2, Put("up.bin", false, 4, true));
  EXPECT_EQ(StatusOf(first.Read()), 0);
  EXPECT_EQ(ReadWholeFile(server_.file("Attach/up.bin")), "xxxxxxxx");
  EXPECT_NE(Log().find("not a file this session uploads"), std::string::npos);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// A session of a user whose rights allow one register reads no server
// file by its path but what a client fetches for itself, and no
// attachment; the administrator reads them. Each refusal is 13 and logged.
TEST_F(AttachServerTest, ServerFilesAreReadOnlyWithTheRightTheyNeed) {
  ASSERT_EQ(mkdir(server_.file("Attach").c_str(), 0755), 0);
  for (const char* folder : {"Backup", "Storage", "Storage/C2", "Export", "tmp", "qslcust2"})
    ASSERT_EQ(mkdir(server_.file(folder).c_str(), 0755), 0) << folder;
  const char* const secrets[] = {"TB20261230.TXT",   "Backup/TB1.TXT",   "Storage/C2/TB9.TXT",
                                 "Storage/C2/q.qob", "Export/ex1.txt",   "tmp/syncreg1.txt",
                                 "qslcust2/own.qsl"};
  for (const char* path : secrets) WriteServerFile(path, "private bytes");
  WriteServerFile("Attach/kept.txt", "kept attachment");
  WriteServerFile("public.qa", "package");
  WriteServerFile("extra.qob", "objects");
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Group("BOSS", {{9, "AdminClient", 1}}));
  ASSERT_NO_FATAL_FAILURE(Group("ONE", {{2, "RtVc", 0}, {2, "Attach2Vc", 5}}));
  ASSERT_NO_FATAL_FAILURE(User("BOSS", "BOSS", kAdminPassword));
  ASSERT_NO_FATAL_FAILURE(User("ONE", "ONE", kViewerPassword));
  Raw boss, one;
  ASSERT_NO_FATAL_FAILURE(SignIn(boss, "BOSS", kAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(one, "ONE", kViewerPassword, "127.0.0.3"));
  auto block = [](Raw& raw, bool plain, const char* name) {
    raw.Send(mpGetFileTransBlock, Get(plain, name, 0, 7));
    return StatusOf(raw.Read(5000));
  };
  auto size = [](Raw& raw, const char* path) {
    raw.Send(mpGetFileBinSize, Size(path));
    return StatusOf(raw.Read(5000));
  };
  for (const char* path : secrets) {
    EXPECT_EQ(block(one, true, path), msgNotAllowed) << path;
    EXPECT_EQ(size(one, path), msgNotAllowed) << path;
    EXPECT_EQ(block(boss, true, path), 0) << path;
    EXPECT_EQ(size(boss, path), 0) << path;
  }
  EXPECT_EQ(block(one, false, "kept.txt"), msgNotAllowed);
  EXPECT_EQ(block(one, true, "Attach/kept.txt"), msgNotAllowed);
  EXPECT_EQ(block(boss, false, "kept.txt"), 0);
  // What any client fetches for itself still comes.
  for (const char* path : {"public.qa", "extra.qob"}) {
    EXPECT_EQ(block(one, true, path), 0) << path;
    EXPECT_EQ(size(one, path), 0) << path;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("File transfer refused (no right to read server files, mpGetFileTransBlock): Backup/TB1.TXT"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(no right to read attachments, mpGetFileTransBlock): kept.txt"), std::string::npos);
  EXPECT_EQ(one.Alive(), 0);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// The size and offsets of the file requests are 32-bit on the wire: a
// file past 2 GiB is refused with its reason, never reported cut at the
// limit, while a block near the limit still reads its own bytes.
TEST_F(AttachServerTest, AFilePastTheTransfersLimitIsRefusedNotCut) {
  {
    const int fd = ::open(server_.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "edge", 4, off_t(INT32_MAX) - 8), 4);
    ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
    close(fd);
  }
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Group("BOSS", {{9, "AdminClient", 1}}));
  ASSERT_NO_FATAL_FAILURE(User("BOSS", "BOSS", kAdminPassword));
  Raw boss;
  ASSERT_NO_FATAL_FAILURE(SignIn(boss, "BOSS", kAdminPassword, "127.0.0.2"));
  boss.Send(mpGetFileBinSize, Size("big.bin"));
  const Answer size = boss.Read(5000);
  mem_reader in;
  in.set(size.body.data(), int(size.body.size()), 0);
  EXPECT_LT(in.get_int(), 0);
  EXPECT_EQ(in.get_long(), -1);
  EXPECT_NE(Log().find("File transfer refused (larger than the 2 GiB the transfer's offsets reach"), std::string::npos);
  boss.Send(mpGetFileTransBlock, Get(true, "big.bin", INT32_MAX - 8, 4));
  const Answer block = boss.Read(5000);
  EXPECT_EQ(StatusOf(block), 0);
  EXPECT_NE(block.body.find("edge"), std::string::npos);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace
