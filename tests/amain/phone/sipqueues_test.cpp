// The SIP queues a client may log in to (request 2010): the open queues of
// the open trunks of the open exchange connections of the hosts asked for;
// and the SIP account data of a session's user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osnotify.h"
#include "amain/server/serverfixture.h"
#include "base/m4thread.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "phone/p4pbx.h"
#include "phone/p4sip.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace sipqueues_test {

using namespace servertest;

class SipQueues : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "LinPhonef", M4Int},
             {RecordField, "AstPBXConnection", M4Str, 100}, {RecordField, "AstUserName", M4Str, 60},
             {RecordField, "AstPassword", M4Str, 60}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "PBXConnectionVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "PBXHost", M4Str, 60},
             {RecordField, "PBXType", M4Int}, {RecordField, "Closed", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "SipTrunk2Vc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "PBXConnection", M4Str, 20},
             {RecordField, "CountryCode", M4Str, 5}, {RecordField, "Closedf", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "PBXQueueVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "SipTrunk", M4Str, 20},
             {RecordField, "Comment", M4Str, 60}, {RecordField, "QueueID", M4Long}, {RecordField, "Closed", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void Add(const char* reg, const std::vector<std::pair<const char*, std::string>>& texts,
           const std::vector<std::pair<const char*, int>>& numbers) {
    FileDesc2* r = NameToVc(ggp, reg);
    record rec(r);
    m4_NewPost(r, rec.get_dpr());
    for (const auto& [field, value] : texts) SetFieldText(rec, field, value);
    for (const auto& [field, value] : numbers) {
      if (std::string(field) == "QueueID") rec.set_long(field, value);
      else rec.set_integer(field, int16_t(value));
    }
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(r, rec.get_dpr(), &id, &error, -1));
  }
  // The reply to the host list, one "host|comment|country|number" each.
  std::vector<std::string> Ask(const char* hosts) {
    m4area* req = NewM4Area();
    hstring h;
    ROSendStrm(req, h.copyc(hosts));
    hstring bytes;
    M4AreaToHStr(req, bytes);
    FreeM4Area(req);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    m4area* out = NewM4Area();
    Do_GetSipQueuesAvailable(in, out);
    hstring reply;
    M4AreaToHStr(out, reply);
    FreeM4Area(out);
    mem_reader r;
    r.set(reply.data(), reply.length(), 0);
    std::vector<std::string> rows;
    const int n = r.get_int();
    for (int i = 0; i < n; i++) {
      hstring host, comment, country;
      r.get_string(host);
      r.get_string(comment);
      r.get_string(country);
      const int number = r.get_int();
      rows.push_back(std::string(host.data(), size_t(host.length())) + "|" +
                     std::string(comment.data(), size_t(comment.length())) + "|" +
                     std::string(country.data(), size_t(country.length())) + "|" + std::to_string(number));
    }
    EXPECT_FALSE(r.failed);
    return rows;
  }
};

TEST_F(SipQueues, OpenQueuesOfOpenTrunksOfTheHostsOpenConnections) {
  Add("PBXConnectionVc", {{"Code", "A"}, {"PBXHost", "pbx1"}}, {{"PBXType", 5}});  // every kind counts
  Add("PBXConnectionVc", {{"Code", "B"}, {"PBXHost", "pbx1"}}, {{"Closed", 1}});
  Add("PBXConnectionVc", {{"Code", "C"}, {"PBXHost", "pbx2"}}, {});
  Add("SipTrunk2Vc", {{"Code", "T1"}, {"PBXConnection", "A"}, {"CountryCode", "372"}}, {});
  Add("SipTrunk2Vc", {{"Code", "T2"}, {"PBXConnection", "A"}, {"CountryCode", "371"}}, {{"Closedf", 1}});
  Add("SipTrunk2Vc", {{"Code", "T3"}, {"PBXConnection", "B"}, {"CountryCode", "370"}}, {});
  Add("SipTrunk2Vc", {{"Code", "T4"}, {"PBXConnection", "C"}, {"CountryCode", "46"}}, {});
  Add("PBXQueueVc", {{"Code", "Q1"}, {"SipTrunk", "T1"}, {"Comment", "Sales"}}, {{"QueueID", 7}});
  Add("PBXQueueVc", {{"Code", "Q2"}, {"SipTrunk", "T1"}, {"Comment", "Closed"}}, {{"QueueID", 8}, {"Closed", 1}});
  Add("PBXQueueVc", {{"Code", "Q3"}, {"SipTrunk", "T2"}, {"Comment", "Trunk closed"}}, {{"QueueID", 9}});
  Add("PBXQueueVc", {{"Code", "Q4"}, {"SipTrunk", "T3"}, {"Comment", "Exchange closed"}}, {{"QueueID", 10}});
  Add("PBXQueueVc", {{"Code", "Q5"}, {"SipTrunk", "T4"}, {"Comment", "Support"}}, {{"QueueID", 11}});
  EXPECT_EQ(Ask("pbx1"), (std::vector<std::string>{"pbx1|Sales|372|7"}));
  EXPECT_EQ(Ask("pbx2,pbx1"), (std::vector<std::string>{"pbx2|Support|46|11", "pbx1|Sales|372|7"}));
  EXPECT_TRUE(Ask("other").empty());
  EXPECT_TRUE(Ask("").empty());
}

struct SipData {
  bool ok = false;
  std::string user, password, hosts, identities, own;
};

TEST_F(SipQueues, AccountDataOfTheSessionsUser) {
  Add("PBXConnectionVc", {{"Code", "A"}, {"PBXHost", "ast1"}}, {{"PBXType", 0}});
  Add("PBXConnectionVc", {{"Code", "B"}, {"PBXHost", "ast2"}}, {{"PBXType", 10}, {"Closed", 1}});
  Add("PBXConnectionVc", {{"Code", "C"}, {"PBXHost", "vox"}}, {{"PBXType", 5}});
  Add("PBXConnectionVc", {{"Code", "D"}, {"PBXHost", "ast3"}}, {{"PBXType", 3}});
  Add("PBXConnectionVc", {{"Code", "E"}, {"PBXHost", "cx"}}, {{"PBXType", 9}});
  Raw raw;
  SignIn(raw, "ANN", "127.0.0.1", "M1");
  const m4_slot_id slot = FindSlot(raw.session);
  SetSlotSign(slot, "ANN");
  SetThreadSlotno(slot);
  struct Case {
    const char* what;
    int linphone;
    const char* connections;
    const char* sipCode;
    bool ok;
    const char* hosts;
    const char* user;
    const char* identities;
    const char* own;
  };
  const Case cases[] = {
      {"every open Asterisk kind", 1, "", "", true, "ast1,ast3", "ann", "sip:ann@ast1,sip:ann@ast3", "sip:ann@ast1"},
      {"named ones, closed or not", 1, "B,C,X", "", true, "ast2,vox", "ann", "sip:ann@ast2,sip:ann@vox",
       "sip:ann@ast2"},
      {"the SIP code's host", 1, "X", "bob@sip.example", true, "sip.example", "bob", "sip:bob@sip.example",
       "sip:bob@sip.example"},
      {"no host at all", 1, "X", "", false, "", "ann", "sip:ann@", "sip:ann@"},
      {"no softphone", 0, "", "", false, "untouched", "untouched", "untouched", "untouched"},
  };
  for (const Case& c : cases) {
    FileDesc2* users = NameToVc(ggp, "UserVc");
    record u(users);
    SetFieldText(u, "Code", "ANN");
    if (m4_ReadFirstLPMain(users, u.get_dpr(), 1, 1, nullptr, nullptr)) {
      m4_DeletePost(users, u.get_dpr());
    }
    Add("UserVc", {{"Code", "ANN"}, {"AstPBXConnection", c.connections}, {"AstUserName", "ann"},
                   {"AstPassword", "pw"}}, {{"LinPhonef", c.linphone}});
    SetSlotSIPCode(slot, c.sipCode);
    SipData d;
    d.user = d.password = d.hosts = d.identities = d.own = "untouched";
    d.ok = GetUserSIPData(&d.user, &d.password, &d.hosts, &d.identities, &d.own);
    EXPECT_EQ(d.ok, c.ok) << c.what;
    EXPECT_EQ(d.hosts, c.hosts) << c.what;
    EXPECT_EQ(d.user, c.user) << c.what;
    EXPECT_EQ(d.identities, c.identities) << c.what;
    EXPECT_EQ(d.own, c.own) << c.what;
    if (c.linphone) { EXPECT_EQ(d.password, "pw") << c.what; }
  }
  SetThreadSlotno(BlankSlotId());
}

// The peer states the server pushes: one entry a host, the latest status;
// the phone window's indicator from them.
TEST(SipPeerStatus, OneEntryAHostAndTheIndicatorColour) {
  SipPeers().clear();
  int colour = -1;
  EXPECT_FALSE(GetPBXClientState(&colour));  // no indicator at all
  ClientPeerStatus("pbx1", 0);
  ClientPeerStatus("pbx2", -1);
  ASSERT_TRUE(GetPBXClientState(&colour));
  EXPECT_EQ(colour, 7);
  ClientPeerStatus("pbx1", 4);
  ASSERT_EQ(SipPeers().size(), 2u);
  EXPECT_EQ(SipPeers().front().host, "pbx2");  // newest first
  EXPECT_EQ(GetPBXServerState("pbx1"), 4);
  EXPECT_EQ(GetPBXServerState("pbx3"), -1);
  ASSERT_TRUE(GetPBXClientState(&colour));
  EXPECT_EQ(colour, 9);
  // Status 4 asks the phone to register again (stamped) only when it is
  // present.
  EXPECT_EQ(SipPeers().back().retryStamp != 0, HasLinphone());
  SipPeers().clear();
}

}  // namespace sipqueues_test
