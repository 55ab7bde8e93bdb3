// A script run as a client of a real `tarno --server` that attaches a
// file and ends: the run ends only once the file is at the server and its
// attachment record is complete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "amain/server/attachfixture.h"
#include "impex/i4attach.h"
#include "records/m4dbread.h"

using namespace attachtest;

namespace {

constexpr char kAttachScript[] = R"(GLOBAL UPDATING PROCEDURE AttachAndEnd() BEGIN
  RECORD RtVc rt;
  RECORDNEW(rt);
  rt.SerNr = 1;
  IF READFIRSTMAIN(rt, 1, true) BEGIN
    IF RECORDLINKFILE("doc.bin", 0, rt, 1) BEGIN
      LogTextToFile("out.log", "attached");
    END;
  END;
END;
)";

using ScriptRunAttach = AttachServerTest;

TEST_F(ScriptRunAttach, ARunThatEndsAfterAttachingLeavesTheFileWholeAtTheServer) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  record owner("RtVc");
  owner.set_long("SerNr", 1);
  Insert(owner);

  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(client.file("qsl/attach.qsl"), std::ios::binary) << kAttachScript;
  // Many passes of the background transfer: more than a run's last breath.
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  std::ofstream(client.file("doc.bin"), std::ios::binary) << bytes;

  RunResult run = RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                            std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                            "--autoqsl", "AttachAndEnd"});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  ASSERT_NE(ReadWholeFile(client.file("out.log")).find("attached"), std::string::npos)
      << ReadWholeFile(client.file("tarno.log"));

  record attachment("Attach2Vc");
  attachment.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(attachment.get_fnr(), attachment.get_dpr(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(attachment.get_integer("Uploading"), 0);
  EXPECT_EQ(attachment.get_long("FileSize"), int32_t(bytes.size() / 1024));
  hstring name;
  GetAttachName(attachment, name);
  const std::string stored = ReadWholeFile(server_.file("Attach/" + std::string(name.data(), size_t(name.length()))));
  ASSERT_EQ(stored.size(), bytes.size() + 16);
  EXPECT_TRUE(stored.compare(16, std::string::npos, bytes) == 0);
  server->Stop(SIGTERM);
}

}  // namespace
