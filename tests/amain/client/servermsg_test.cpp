// Server messages on the client: a block update (message 12) reaches the
// block cache and its block action; the log settings block switches the
// tuning log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "amain/client/servertest.h"
#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "client/m4client.h"
#include "client/m4treatin.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "client/m4servermsg.h"

using namespace dbfixture;
using namespace dictdecl;

namespace {

class ServerMessages : public DbTest {
 protected:
  BlockDesc* logs = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{BlockBegin, "SysLogBlock"}, {RecordField, "Profiling", M4Int}, {RecordField, "RoutineTimes", M4Int},
             {RecordField, "RequestTimes", M4Int}, {RecordField, "TuningLog", M4Int},
             {RecordField, "ClientTrace", M4Int}, {RecordField, "Reserved", M4Int}, {RecordField, "HoldActions", M4Int},
             {RecordField, "HttpMessages", M4Int}, {RecordField, "MailDebug", M4Int},
             {RecordField, "SentMailFiles", M4Int}, {EndBlock}});
    logs = NameToBlock("SysLogBlock");
    ASSERT_NE(logs, nullptr);
    ClearBlockCache();
    SetTuningLog(false);
  }
  void TearDown() override {
    ClearBlockCache();
    SetTuningLog(false);
    DbTest::TearDown();
  }
  // Message 12 as a server sends it: company, block name, block image.
  std::string UpdateBody(int16_t tuning) {
    std::vector<char> image(size_t(logs->length), 0);
    std::memcpy(image.data() + 6, &tuning, 2);  // the fourth switch
    m4area* body = NewM4Area();
    ROSendLong(body, 1);
    ROSendCStr(body, "SysLogBlock");
    ROSendBln2(body, logs, image.data(), logs->length);
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    return std::string(bytes.data(), size_t(bytes.length()));
  }
};

TEST_F(ServerMessages, ABlockUpdateReachesTheCacheAndItsAction) {
  const std::string frame = servertest::Frame(smUpdateBlock, UpdateBody(1), false, 0);
  TreatInClientMessage(-1, frame.data(), int(frame.size()));
  EXPECT_TRUE(TuningLogOn());
  const std::string off = servertest::Frame(smUpdateBlock, UpdateBody(0), false, 0);
  TreatInClientMessage(-1, off.data(), int(off.size()));
  EXPECT_FALSE(TuningLogOn());
}

TEST_F(ServerMessages, ADamagedUpdateIsDropped) {
  std::string body = UpdateBody(1);
  body.resize(body.size() - 6);
  const std::string frame = servertest::Frame(smUpdateBlock, body, false, 0);
  TreatInClientMessage(-1, frame.data(), int(frame.size()));
  EXPECT_FALSE(TuningLogOn());
  std::string unknown = servertest::Frame(smUpdateBlock, std::string(8, '\0'), false, 0);
  TreatInClientMessage(-1, unknown.data(), int(unknown.size()));
  EXPECT_FALSE(TuningLogOn());
}

// Pushed messages: a fixture that records what the hooks were handed.
std::vector<std::string> g_seen;
int g_acks = 0;
int16_t g_ackAnswer = 0;

int16_t AckTransport(int16_t type, const m4area*, handle_dummy_struct** reply) {
  *reply = nullptr;
  if (type == mpSyncPostDone) g_acks++;
  return g_ackAnswer;
}

class Pushes : public ::testing::Test {
 protected:
  M4Transport saved_ = nullptr;
  void SetUp() override {
    g_seen.clear();
    g_acks = 0;
    g_ackAnswer = 0;
    ClearDeferredServerMessages();
    ServerMessageHooks() = ClientMessageHooks();
    ClientMessageHooks& h = ServerMessageHooks();
    h.beep = [] { g_seen.push_back("beep"); };
    h.chat = [](int32_t serial, const std::string& line, const std::string& sender) {
      g_seen.push_back("chat " + std::to_string(serial) + " " + line + " " + sender);
    };
    h.systemMessage = [](const std::string& text) { g_seen.push_back("error " + text); };
    h.syncPost = [](mem_reader&) { g_seen.push_back("post"); };
    h.remoteCall = [](mem_reader&) { g_seen.push_back("call"); };
    h.runReport = [](mem_reader&) { g_seen.push_back("report"); };
    h.progress = [](const std::string& text, int32_t pos, int32_t total, int32_t a, int32_t b) {
      g_seen.push_back("progress " + text + " " + std::to_string(pos) + "/" + std::to_string(total) + " " +
                       std::to_string(a) + " " + std::to_string(b));
    };
    h.chatScript = [](const std::string& script) {
      g_seen.push_back(script);
      return true;
    };
    h.logOff = [](int32_t n, const std::string& text) { g_seen.push_back("logoff " + std::to_string(n) + " " + text); };
    saved_ = SetM4Transport(AckTransport);
    SetMySessId(7);
  }
  void TearDown() override {
    SetM4Transport(saved_);
    SetThreadSendLevel(0);
    ServerMessageHooks() = ClientMessageHooks();
    ClearDeferredServerMessages();
    SetMySessId(0);
  }
  template <class Fill>
  void Push(int16_t type, Fill fill) {
    m4area* body = NewM4Area();
    fill(body);
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    const std::string frame =
        servertest::Frame(type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())), false, 0);
    TreatInClientMessage(-1, frame.data(), int(frame.size()));
  }
};

TEST_F(Pushes, ChatAndSystemMessagesReachTheirOwners) {
  // An empty chat line with the beep flag: the beep only.
  Push(smChatText, [](m4area* b) { ROSendLong(b, 4); ROSendCStr(b, ""); ROSendCStr(b, "ANN"); ROSendInt(b, 1); });
  Push(smChatText, [](m4area* b) { ROSendLong(b, 5); ROSendCStr(b, "hello"); ROSendCStr(b, "ANN"); ROSendInt(b, 0); });
  // An empty first text: the second alone, without " - ".
  Push(smSystemMess, [](m4area* b) { ROSendCStr(b, ""); ROSendCStr(b, "backup done"); });
  Push(smSystemMess, [](m4area* b) { ROSendCStr(b, "Server"); ROSendCStr(b, "going down"); });
  // A progress message cut after the total still carries its position.
  Push(smUpdateProgress, [](m4area* b) { ROSendCStr(b, "Import"); ROSendLong(b, 3); ROSendLong(b, 9); });
  Push(smLogOff, [](m4area* b) { ROSendLong(b, 2101); ROSendCStr(b, "maintenance"); });
  EXPECT_EQ(g_seen, (std::vector<std::string>{"beep", "chat 5 hello ANN", "error backup done",
                                               "error Server - going down", "progress Import 3/9 0 0",
                                               "logoff 2101 maintenance"}));
}

TEST_F(Pushes, ShowingPushesWaitForTheMainThreadsOwnRequest) {
  SetThreadSendLevel(1);
  Push(smSystemMess, [](m4area* b) { ROSendCStr(b, "A"); ROSendCStr(b, "B"); });
  Push(smRunReport, [](m4area* b) { ROSendLong(b, 0); });
  // A chat line waits too (it may open its chat window), and keeps its
  // place among the others.
  Push(smChatText, [](m4area* b) { ROSendLong(b, 1); ROSendCStr(b, "hi"); ROSendCStr(b, "X"); ROSendInt(b, 0); });
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(DeferredServerMessageCount(), 3);
  // Still inside the request: they stay.
  EXPECT_EQ(TreatDeferredServerMessages(), 0);
  EXPECT_EQ(DeferredServerMessageCount(), 3);
  SetThreadSendLevel(0);
  EXPECT_EQ(TreatDeferredServerMessages(), 3);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"error A - B", "report", "chat 1 hi X"}));
}

TEST_F(Pushes, EveryTwelfthPushedRecordIsAcknowledgedOnce) {
  for (int i = 0; i < 11; i++) Push(smSyncPost, [](m4area*) {});
  EXPECT_EQ(g_acks, 0);
  Push(smSyncPost, [](m4area*) {});
  EXPECT_EQ(g_acks, 1);
  Push(smSyncPost, [](m4area*) {});
  EXPECT_EQ(g_acks, 1);
  EXPECT_EQ(GetMySessId(), 7);
  // A record pushed while a sync step runs waits for it.
  SetSyncStepInProgress(true);
  Push(smSyncPost, [](m4area*) {});
  EXPECT_EQ(DeferredServerMessageCount(), 1);
  SetSyncStepInProgress(false);
  EXPECT_EQ(TreatDeferredServerMessages(), 1);
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), "post"), 14);
}

TEST_F(Pushes, SyncMessagesAndQueuedCallsGoToTheSyncQueue) {
  Push(smNewSyncPost, [](m4area* b) { ROSendLong(b, 42); });
  Push(smAsyncVmCall, [](m4area* b) { ROSendInt(b, 1); ROSendLong(b, 43); });
  Push(smAsyncVmCall, [](m4area* b) { ROSendInt(b, 0); });
  EXPECT_EQ(g_seen, (std::vector<std::string>{"call"}));
  ASSERT_EQ(QueuedSyncMessageCount(), 2);
  QueuedServerMessage q;
  ASSERT_TRUE(TakeQueuedSyncMessage(&q));
  EXPECT_EQ(q.tag, smNewSyncPost);
  mem_reader in;
  in.set(q.frame.data(), int32_t(q.frame.size()), q.bodyOffset);
  EXPECT_EQ(in.get_long(), 42);
  ASSERT_TRUE(TakeQueuedSyncMessage(&q));
  EXPECT_EQ(q.tag, smAsyncVmCall);
  in.set(q.frame.data(), int32_t(q.frame.size()), q.bodyOffset);
  EXPECT_EQ(in.get_long(), 43);
}

// Server text put into the chat window's script stays one string literal.
TEST_F(Pushes, ChatWindowTextIsAnEscapedLiteral) {
  Push(smPopulateChatWindow, [](m4area* b) { ROSendCStr(b, "');alert(1);//"); ROSendCStr(b, "ok"); });
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], "AddChatBotBubble('\\');alert(1);//')");
  EXPECT_EQ(g_seen[1], "AddChatBotBubble('ok')");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\b", "AddChatBotBubble('a\\\\b')"},
      {"x\ny", "AddChatBotBubble('x\\ny')"},
      {"</script>", "AddChatBotBubble('\\x3C/script\\x3E')"},
      {"say \"hi\"", "AddChatBotBubble('say \\\"hi\\\"')"},
      {"\xE2\x80\xA8", "AddChatBotBubble('\\u2028')"},
      {"\x01", "AddChatBotBubble('\\x01')"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatBubbleScript(c.in), c.out) << c.in;
}

}  // namespace
