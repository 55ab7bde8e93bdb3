// Server messages on the client: a block update (message 12) reaches the
// block cache and its block action; the log settings block switches the
// tuning log.
#include <gtest/gtest.h>

#include <cstring>

#include "amain/client/servertest.h"
#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "wire/c4kinds.h"
#include "wire/c4received.h"
#include "wire/c4writers.h"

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

}  // namespace
