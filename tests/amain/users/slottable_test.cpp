// The session-slot table on its own: walks that release slots as they go,
// the look-ups by sign and codes with their edge cases, the logged-in
// slots but one client type, a slot's reset and the reset of the whole
// table; the access questions against every change of a slot's view.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/m4thread.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "vm/m4execarea.h"

namespace {

class SlotTable : public ::testing::Test {
 protected:
  void SetUp() override { InitSlotTable(); }
  void TearDown() override {
    SetThreadSlotno(-1);
    InitSlotTable();
  }
  m4_slot_id Logged(const char* sign, int32_t usage = kSlotNormal) {
    const m4_slot_id slot = FreeClientSlot();
    SetSlotSessionId(slot, NewSessionId(), "test");
    SetSlotSign(slot, sign);
    EXPECT_TRUE(SetSlotUsage(slot, usage));
    return slot;
  }
  static std::vector<m4_slot_id> Walk() {
    std::vector<m4_slot_id> seen;
    hash_iterator it;
    for (m4_slot_id s = FirstSlotId(&it); s >= 0; NextSlotId(s, &it)) seen.push_back(s);
    return seen;
  }
};

TEST_F(SlotTable, WalksGoOnPastSlotsReleasedOnTheWay) {
  std::vector<m4_slot_id> slots;
  for (int i = 0; i < 6; i++) slots.push_back(Logged(("U" + std::to_string(i)).c_str()));
  EXPECT_EQ(Walk(), slots);
  // Each visited slot and the one after it are released while walking:
  // the walk never reads them and visits every slot still there.
  std::vector<m4_slot_id> seen;
  hash_iterator it;
  for (m4_slot_id s = FirstSlotId(&it); s >= 0;) {
    seen.push_back(s);
    EXPECT_TRUE(SetSlotUsage(s, kSlotFree));
    if (s == slots[1]) {
      EXPECT_TRUE(SetSlotUsage(slots[2], kSlotFree));
    }
    SlotArr next = NextSlotId(s, &it);
    EXPECT_EQ(bool(next), s >= 0);
    if (next) {
      EXPECT_NE(next->usage, kSlotFree);
    }
  }
  EXPECT_EQ(seen, (std::vector<m4_slot_id>{slots[0], slots[1], slots[3], slots[4], slots[5]}));
  EXPECT_EQ(SlotCount(), 0);
  EXPECT_EQ(FirstSlotId(&it), -1);

  // A fresh iterator placed at a slot that is gone starts from the first.
  const m4_slot_id a = Logged("A"), b = Logged("B");
  m4_slot_id gone = slots[5];
  hash_iterator fresh;
  ASSERT_TRUE(NextSlotId(gone, &fresh));
  EXPECT_EQ(gone, a);
  ASSERT_TRUE(NextSlotId(gone, &fresh));
  EXPECT_EQ(gone, b);
  EXPECT_FALSE(NextSlotId(gone, &fresh));
  EXPECT_EQ(gone, -1);
  // The step from the iterator alone.
  hash_iterator second;
  m4_slot_id n = -1;
  NextSlotId2(n, &second);
  EXPECT_EQ(n, a);
}

TEST_F(SlotTable, CallPartyLookUpPrefersSipCodeThenPhoneCodeThenSipUser) {
  // Earlier slots match by the weaker codes: a later slot with a stronger
  // match still wins, as the three single look-ups in turn would find.
  const m4_slot_id byUser = Logged("U1"), byPhone = Logged("U2"), bySip = Logged("U3"), waiting = Logged("U4");
  SetSlotPhoneCode(byPhone, "300");
  SetSlotSIPCode(bySip, "300");
  SetSlotSIPUserCode(byPhone, "ann");
  SetSlotPhoneCode(bySip, "ann@pbx");
  SetSlotSIPUserCode(byUser, "bob");
  ASSERT_TRUE(SetSlotUsage(waiting, kSlotFree));
  SetSlotSIPCode(waiting, "carl");
  struct Case {
    const char* party;
    int32_t want;
  };
  const Case cases[] = {
      {"300", SlotSessionId(bySip)},
      {"ann@pbx", SlotSessionId(bySip)},  // the phone code before the SIP user
      {"bob@pbx", SlotSessionId(byUser)},
      {"bob", -1},                          // a SIP user needs an address
      {"carl", -1},                         // a free slot matches nothing
      {"", -1},
  };
  for (const Case& c : cases) {
    const std::string party = c.party;
    EXPECT_EQ(FindSessionFromPartyCode(party), c.want) << party;
    int32_t single = FindSessionFromSIPCode(party);
    if (single < 0) single = FindSessionFromPhoneCode(party);
    if (single < 0) single = FindSessionFromSIPUserCode(party);
    EXPECT_EQ(single, c.want) << party << " (the single look-ups)";
  }
  // Both parties of a call in one walk: each as alone, whichever is found
  // first.
  for (const Case& a : cases)
    for (const Case& b : cases) {
      int32_t sessionA = -2, sessionB = -2;
      FindSessionsFromPartyCodes(a.party, b.party, &sessionA, &sessionB);
      EXPECT_EQ(sessionA, a.want) << a.party << " with " << b.party;
      EXPECT_EQ(sessionB, b.want) << b.party << " with " << a.party;
    }
}

TEST_F(SlotTable, NormalSlotsExceptAClientTypeSkipOtherUsagesAndThatType) {
  const m4_slot_id plain = Logged("A"), excluded = Logged("B"), other = Logged("C");
  const m4_slot_id waiting = Logged("D", kSlotDuringLogin), web = Logged("E", kSlotHttp);
  SetSlotClientType(excluded, 5);
  SetSlotClientType(other, 8);
  SetSlotClientType(waiting, 8);
  SetSlotClientType(web, 8);
  EXPECT_EQ(NormalSlotsExceptClientType(5), (std::vector<m4_slot_id>{plain, other}));
  EXPECT_EQ(NormalSlotsExceptClientType(0), (std::vector<m4_slot_id>{excluded, other}));
  ASSERT_TRUE(SetSlotUsage(other, kSlotFree));
  EXPECT_EQ(NormalSlotsExceptClientType(5), (std::vector<m4_slot_id>{plain}));
}

// The call notices' look-ups read a copy of the table that is made again
// after any change: each change between two look-ups shows in the second,
// whether made by a setter, through a held record or by the table's reset.
TEST_F(SlotTable, CallNoticeLookUpsSeeEveryChangeBetweenThem) {
  const m4_slot_id ann = Logged("ANN"), bob = Logged("BOB");
  SetSlotSocket(ann, 11);
  SetSlotSocket(bob, 12);
  auto sockets = [] {
    std::vector<socket_ref> out{99};
    NormalSocketsExceptClientType(5, &out);
    return out;
  };
  auto party = [](const char* code) { return FindSessionFromPartyCode(code); };
  EXPECT_EQ(sockets(), (std::vector<socket_ref>{11, 12}));
  EXPECT_EQ(party("200"), -1);
  EXPECT_FALSE(AnyCallPartySession()) << "no slot has a code";
  SetSlotSIPCode(bob, "200");
  EXPECT_EQ(party("200"), SlotSessionId(bob));
  EXPECT_TRUE(AnyCallPartySession());
  SetSlotClientType(ann, 5);
  EXPECT_EQ(sockets(), (std::vector<socket_ref>{12}));
  SetSlotClientType(ann, 0);
  SetSlotSocket(bob, -1);
  EXPECT_EQ(sockets(), (std::vector<socket_ref>{11}));
  SetSlotSocket(bob, 13);
  // A write through a held record, as the log-off clears the codes.
  if (SlotArr r = SlotArrForSlotId(bob)) r->sipCode.clear();
  EXPECT_EQ(party("200"), -1);
  EXPECT_FALSE(AnyCallPartySession());
  SetSlotPhoneCode(ann, "200");
  const int32_t before = SlotSessionId(ann);
  SetSlotSessionId(ann, NewSessionId(), "test");
  EXPECT_NE(party("200"), before);
  EXPECT_EQ(party("200"), SlotSessionId(ann));
  ASSERT_TRUE(SetSlotUsage(ann, kSlotDuringLogin));
  EXPECT_EQ(sockets(), (std::vector<socket_ref>{13}));
  EXPECT_EQ(party("200"), SlotSessionId(ann)) << "a slot in its login is in use";
  InitializeSlot(ann);
  EXPECT_EQ(party("200"), -1);
  EXPECT_FALSE(AnyCallPartySession());
  const m4_slot_id carl = Logged("CARL");
  SetSlotSocket(carl, 14);
  EXPECT_EQ(sockets(), (std::vector<socket_ref>{13, 14}));
  // A SIP user code alone lets an address match.
  SetSlotSIPUserCode(carl, "carl");
  EXPECT_TRUE(AnyCallPartySession());
  EXPECT_EQ(party("carl@pbx"), SlotSessionId(carl));
  InitSlotTable();
  EXPECT_TRUE(sockets().empty());
  EXPECT_FALSE(AnyCallPartySession());
}

TEST_F(SlotTable, LookUpsFindTheFirstSlotInUseAndNothingForBadInput) {
  const m4_slot_id jd = Logged("JD");
  const m4_slot_id single = Logged("SU", kSlotSingle);
  const m4_slot_id waiting = Logged("WAIT", kSlotDuringLogin);
  SetSlotSIPCode(jd, "sip-1");
  SetSlotPhoneCode(jd, "201");
  SetSlotSIPUserCode(jd, "jd@pbx");
  AppSlotArrForSlotId(single)->custCode = "C1";
  SetSlotMachineName(waiting, "PC-9", 4);
  struct Case {
    const char* what;
    int32_t got, want;
  };
  const Case cases[] = {
      {"sign", FindSlotFromSign("JD"), jd},
      {"sign of a single slot", FindSlotFromSign("SU"), single},
      {"sign still logging in", FindSlotFromSign("WAIT"), -1},
      {"empty sign", FindSlotFromSign(""), -1},
      {"over-long sign", FindSlotFromSign(std::string(21, 'J')), -1},
      {"session of a sign", FindSessionFromSign("JD"), SlotSessionId(jd)},
      {"session of an unknown sign", FindSessionFromSign("NOBODY"), 0},
      {"SIP code", FindSessionFromSIPCode("sip-1"), SlotSessionId(jd)},
      {"empty SIP code", FindSessionFromSIPCode(""), -1},
      {"phone code", FindSessionFromPhoneCode("201"), SlotSessionId(jd)},
      {"unknown phone code", FindSessionFromPhoneCode("202"), -1},
      {"SIP address", FindSessionFromSIPUserCode("jd@pbx@host"), SlotSessionId(jd)},
      {"SIP address of another user", FindSessionFromSIPUserCode("jd@host"), -1},
      {"SIP address without separator", FindSessionFromSIPUserCode("jd"), -1},
      {"empty SIP address", FindSessionFromSIPUserCode(""), -1},
      {"customer", FindSessionFromCustCode("C1"), SlotSessionId(single)},
      {"empty customer", FindSessionFromCustCode(""), -1},
      {"machine", FirstSlotWithMachineCode("PC-9"), waiting},
      {"empty machine", FirstSlotWithMachineCode(""), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Texts are cut to their capacity on a character boundary.
  SetSlotMailboxName(jd, std::string(119, 'm') + "\xc3\xa9");
  EXPECT_EQ(SlotMailboxName(jd), std::string(119, 'm'));
  // The current slot's accessors.
  SetSlotMailboxCode(jd, "MB1");
  SetSlotMailboxClosed(jd, 1);
  EXPECT_EQ(CurSlotSessionId(), -1);
  EXPECT_EQ(CurSlotUser(), "");
  SetCurrentSlot(jd);
  EXPECT_EQ(CurSlotSessionId(), SlotSessionId(jd));
  EXPECT_EQ(CurSlotUser(), "JD");
  EXPECT_EQ(CurSlotSIPCode(), "sip-1");
  EXPECT_EQ(CurSlotPhoneCode(), "201");
  EXPECT_EQ(CurSlotMailboxCode(), "MB1");
  EXPECT_TRUE(CurSlotMailboxClosed());
  // A released slot answers the blank values.
  ASSERT_TRUE(SetSlotUsage(jd, kSlotFree));
  EXPECT_EQ(SlotUsage(jd), kSlotFree);
  EXPECT_EQ(SlotSessionId(jd), -1);
  EXPECT_EQ(SlotSocket(jd), -1);
  EXPECT_EQ(SlotMailboxNo(jd), -1);
  EXPECT_EQ(CurSlotUser(), "");
}

// The application's part of clearing a slot: its own execution area is
// disposed (the sanitizer run sees a leak otherwise) and its user is gone;
// the slot and its session stay.
TEST_F(SlotTable, AppClearSlotDisposesTheSlotsAreaAndBlanksItsUser) {
  const m4_slot_id a = Logged("A");
  SlotArrForSlotId(a)->execArea = NewExecArea(a, 0);
  AppClearSlot(a);
  EXPECT_EQ(SlotArrForSlotId(a)->execArea, nullptr);
  EXPECT_EQ(SlotUser(a), "");
  EXPECT_EQ(SlotUsage(a), kSlotNormal);
  AppClearSlot(-1);  // a missing slot: nothing
}

TEST_F(SlotTable, InitializeSlotAndTheTableReset) {
  const m4_slot_id a = Logged("A");
  const m4_slot_id b = Logged("B");
  const int32_t sessionB = SlotSessionId(b);
  SetSlotMailboxCode(a, "MB");
  SetSlotSIPCode(a, "sip");
  SetSlotUserType(a, 3);
  SetSlotClientMode(a, 2);
  SetSlotBaseQa(a, "base.qa");
  SetSlotConnectionStatus(a, 1);
  InitializeSlot(a);
  // Connection fields reset, the record kept with usage free; the user
  // stays until the user data are cleared.
  EXPECT_EQ(SlotCount(), 2);
  EXPECT_EQ(SlotUsage(a), kSlotFree);
  EXPECT_EQ(SlotSessionId(a), -1);
  EXPECT_EQ(SlotMailboxCode(a), "");
  EXPECT_EQ(SlotUserType(a), 0);
  EXPECT_EQ(SlotClientMode(a), -1);
  EXPECT_EQ(SlotBaseQa(a), "");
  EXPECT_EQ(SlotArrForSlotId(a)->connectionStatus, 0);
  EXPECT_EQ(SlotUser(a), "A");
  EXPECT_EQ(NormalSlotCount(), 1);
  EXPECT_EQ(FindSlot(sessionB), b);
  ResetSlotTable();
  EXPECT_EQ(SlotCount(), 2);
  EXPECT_EQ(SlotUser(a), "");
  EXPECT_EQ(NormalSlotCount(), 0);
  EXPECT_EQ(FindSlot(sessionB), -1);
  EXPECT_EQ(SlotUsage(b), kSlotFree);
  // A number set without the index is not found by it.
  SimpleSetSlotSessionId(b, 77);
  EXPECT_EQ(SlotSessionId(b), 77);
  EXPECT_EQ(FindSlot(77), -1);
  // A missing slot: setters change nothing, getters answer blanks.
  SetSlotMailboxNo(-1, 5);
  EXPECT_EQ(SlotMailboxNo(-1), -1);
  EXPECT_FALSE(SlotArrForSlotId(-1));
}

// A view that gives the register INVc the level.
std::shared_ptr<const SlotAccessRec> InvView(int16_t level) {
  auto view = std::make_shared<SlotAccessRec>();
  view->code = "CLERKS";
  view->rows.push_back(SlotAccessRow{2, "INVc", level});
  return view;
}

// A thread of its own that answers one question at a time and keeps what
// it learnt between them, as the server's main thread does between the
// requests of its sessions.
class Asker {
 public:
  Asker() : thread_([this] { Run(); }) {}
  ~Asker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  int Ask(std::function<int()> question) {
    std::promise<int> answer;
    std::future<int> got = answer.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      question_ = std::move(question);
      answer_ = &answer;
    }
    wake_.notify_one();
    return got.get();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || answer_; });
      if (stop_) return;
      answer_->set_value(question_());
      answer_ = nullptr;
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<int()> question_;
  std::promise<int>* answer_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

// Each access question answers the slot's view as it stands: a view set,
// replaced, written through a held record or cleared with the user's data,
// and a slot ended or a table cleared, are all seen by the very next
// question, whether the change came from the asking thread or another.
TEST_F(SlotTable, AccessQuestionsSeeEveryChangeOfTheViewAtOnce) {
  const m4_slot_id a = Logged("A"), b = Logged("B");
  auto level = [](m4_slot_id slot) { return SlotRegisterLevel(slot, "INVc"); };
  EXPECT_EQ(level(a), kAccessFull) << "no view: full access";
  SetSlotAccess(a, InvView(1));
  EXPECT_EQ(level(a), 1);
  SetSlotAccess(b, InvView(3));
  EXPECT_EQ(level(b), 3);
  EXPECT_EQ(level(a), 1) << "a question on another slot between";
  SetSlotAccess(a, InvView(kAccessNone));
  EXPECT_TRUE(SlotRefusesRegister(a, "INVc", 0));
  if (SlotArr r = SlotArrForSlotId(a)) r->access = InvView(2);
  EXPECT_EQ(level(a), 2);
  EXPECT_TRUE(SlotRefusesRegister(a, "INVc", 1)) << "level 2 only reads";
  EXPECT_EQ(SlotAccess(a)->rows.at(0).level, 2);
  AppClearSlot(a);
  EXPECT_EQ(SlotAccess(a), nullptr);
  EXPECT_EQ(level(a), kAccessFull);

  // Another thread asks between the changes made here, and the other way
  // round.
  Asker asker;
  SetSlotAccess(a, InvView(4));
  EXPECT_EQ(asker.Ask([&] { return level(a); }), 4);
  SetSlotAccess(a, InvView(kAccessNone));
  EXPECT_EQ(asker.Ask([&] { return level(a); }), kAccessNone);
  EXPECT_EQ(asker.Ask([&] { return level(b); }), 3);
  EXPECT_EQ(level(a), kAccessNone);
  asker.Ask([&] {
    SetSlotAccess(a, InvView(1));
    return 0;
  });
  EXPECT_EQ(level(a), 1);
  EXPECT_EQ(asker.Ask([&] { return level(a); }), 1);
  // A session's end takes its view with it: the slot is gone.
  ASSERT_TRUE(SetSlotUsage(a, kSlotFree));
  EXPECT_EQ(asker.Ask([&] { return level(a); }), kAccessFull);
  EXPECT_EQ(level(a), kAccessFull);
  EXPECT_EQ(asker.Ask([&] { return level(b); }), 3);
  InitSlotTable();
  EXPECT_EQ(asker.Ask([&] { return level(b); }), kAccessFull);
  EXPECT_EQ(level(b), kAccessFull);
}

}  // namespace
