// The work-list actions: timed imports through a temporary file of the
// program's own naming, and the call-status poll walking every rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"
#include "startup/m4timedwork.h"
#include "testenv.h"
#include "vm/m4routines.h"
#include "idleclock.h"

namespace {

namespace fs = std::filesystem;

std::string IdleS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

class FakeWorkList : public TimedWorkList {
 public:
  std::vector<TimedWorkRecord> records;
  std::vector<std::string> imported;  // path and content seen by the import
  bool fail = false;
  int Count() override { return int(records.size()); }
  bool Read(int i, TimedWorkRecord* out) override {
    *out = records[size_t(i)];
    return true;
  }
  void Store(int i, const TimedWorkRecord& r) override { records[size_t(i)] = r; }
  bool Run(const TimedWorkRecord&, const hstring& file) override {
    imported.push_back(IdleS(file) + "=" + ReadWholeFile(IdleS(file)));
    return !fail;
  }
};

TimedWorkRecord Due(const DateM4TimeRec& when, const char* name, int attachments) {
  TimedWorkRecord r;
  r.okFlag = 1;
  r.when = when;
  r.textAttachments = attachments;
  r.attachmentName.copyc(name);
  r.attachmentData.copyc("import body");
  return r;
}

TEST(TimedImports, DueRecordsRunOnceThroughAProgramNamedTemporaryFile) {
  TempFolder dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  fs::create_directory("tmp");
  FakeClocks clocks(2024, 5, 14, 12, 0, 0);
  DateM4TimeRec now{};
  GetCurrentDateTime(&now);
  DateM4TimeRec later = now;
  AddSecondsToDateTime(&later, 60);
  FakeWorkList list;
  list.records = {Due(now, "../../outside.txt", 1), Due(later, "later.txt", 1), Due(now, "none.txt", 0)};
  SetTimedWorkList(kTimedImports, &list);
  LogCapture log;
  RunTimedWork(kTimedImports);
  ASSERT_EQ(list.imported.size(), 1u);
  EXPECT_EQ(list.imported[0].rfind("tmp/timedimport", 0), 0u) << list.imported[0];
  EXPECT_NE(list.imported[0].find(".txt=import body"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() + "/../outside.txt"));
  EXPECT_TRUE(fs::is_empty("tmp"));
  EXPECT_EQ(list.records[0].doneFlag, 1);
  EXPECT_EQ(list.records[1].doneFlag, 0);
  EXPECT_EQ(list.records[2].doneFlag, 1);  // no attachment: done all the same
  EXPECT_EQ(log.count("No .txt files attached, will do nothing."), 1);

  clocks.Advance(60);
  list.fail = true;
  RunTimedWork(kTimedImports);
  RunTimedWork(kTimedImports);
  EXPECT_EQ(list.imported.size(), 2u);
  EXPECT_EQ(list.records[1].doneFlag, 1);
  EXPECT_EQ(log.count("Timed import of later.txt failed"), 1);
  SetTimedWorkList(kTimedImports, nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

class FakePbx : public PbxConnectionList {
 public:
  // Per record: whether it is polled, and each row's rule identifier ("" no
  // rule of type 3).
  std::vector<std::pair<bool, std::vector<std::string>>> records;
  int Records() override { return int(records.size()); }
  bool Polled(int r) override { return records[size_t(r)].first; }
  int Rows(int r) override { return int(records[size_t(r)].second.size()); }
  bool RuleRow(int r, int row, hstring* id) override {
    const std::string& rule = records[size_t(r)].second[size_t(row)];
    id->copyc(rule.c_str());
    return !rule.empty();
  }
};

std::vector<std::string> gPolled;
int Poll(const hstring& id) {
  gPolled.push_back(IdleS(id));
  return 0;
}

TEST(CallStatusPoll, WalksEveryRuleOfEveryConnectionInTurn) {
  RegisterQslRoutine("MobiltekCallStatus", Poll, false, 1);
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::vector<std::string>>> records;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"rows 0 and 2 of one record", {{true, {"a0", "", "a2"}}}, {"a0", "a2", "a0", "a2"}},
      {"row 0 of two records", {{true, {"a0"}}, {true, {"b0"}}}, {"a0", "b0", "a0", "b0"}},
      {"closed record skipped", {{false, {"x0"}}, {true, {"", "b1"}}}, {"b1", "b1", "b1", "b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePbx pbx;
    pbx.records = c.records;
    SetPbxConnectionList(&pbx);
    gPolled.clear();
    for (int i = 0; i < 4; i++) EXPECT_TRUE(PollNextCallStatus());
    EXPECT_EQ(gPolled, c.expected);
  }
  FakePbx none;
  none.records = {{true, {"", ""}}};
  SetPbxConnectionList(&none);
  EXPECT_FALSE(PollNextCallStatus());
  SetPbxConnectionList(nullptr);
  RegisterQslRoutine("MobiltekCallStatus", nullptr, false, 0);
}

}  // namespace
