// The journal through a real database: its bytes, reopening, replay onto
// an older copy, and damaged journals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "d4jfixture.h"
#include "platform/osrunloop.h"
#include "engine/d4hooks.h"
#include "engine/d4journal_int.h"

namespace {

uint32_t ByteSum(const std::string& b, size_t from, size_t to) {
  uint32_t s = 0;
  for (size_t i = from; i < to; i++) s += uint8_t(b[i]);
  return s;
}

bool JournalExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST_F(JTest, StartWritesHeaderAndFirstCommitThenCommitsMoveTheFlag) {
  CreateJournaled();
  std::string j = EntryBytes(jfile(1));
  ASSERT_EQ(j.size(), size_t(6 + 39));
  EXPECT_EQ(uint8_t(j[0]), 0x21);
  EXPECT_EQ(uint8_t(j[1]), 0x54);
  EXPECT_EQ(D4Get32(j.data() + 2), kJnlTagRaw);
  const uint8_t* c = reinterpret_cast<const uint8_t*>(j.data()) + 6;
  EXPECT_EQ(D4Get32(c), 39u);
  EXPECT_EQ(D4Get16(c + 4), kJCommit);
  EXPECT_EQ(int64_t(D4Get64(c + 6)), Seq());
  EXPECT_EQ(D4Get32(c + 14), 0u);
  EXPECT_EQ(D4Get32(c + 18), kJnlTagRaw);
  EXPECT_EQ(c[34], 1);
  EXPECT_EQ(D4Get32(c + 35), ByteSum(j, 6, 6 + 34));
  std::string hdr = DiskHeader();
  EXPECT_EQ(uint8_t(hdr[kHdrJournaling]), 1);
  EXPECT_EQ(std::string(hdr.data() + kHdrJournalName), "J0000001.QJN");

  // An insert, then the commit of the next header write, one higher.
  m4sequence before = Seq();
  D4DiskHold();
  int32_t id = StoreJ(Pattern(300, 7));
  D4DiskFlush();
  EXPECT_EQ(Seq(), before + 1);
  j = EntryBytes(jfile(1));
  c = reinterpret_cast<const uint8_t*>(j.data()) + 6;
  const uint8_t* e = reinterpret_cast<const uint8_t*>(j.data()) + 45;
  uint32_t len = D4Get32(e);
  EXPECT_EQ(len, 18u + 2 + 5 + 4 + 300 + 6);
  EXPECT_EQ(D4Get16(e + 4), kJInsert);
  EXPECT_EQ(int64_t(D4Get64(e + 6)), before);
  EXPECT_EQ(int32_t(D4Get32(e + 14)), id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 20), 5), "1:Reg");
  const uint8_t* c2 = e + len;
  EXPECT_EQ(int64_t(D4Get64(c2 + 6)), before + 1);
  EXPECT_EQ(c[34], 0) << "the older commit's flag is cleared";
  EXPECT_EQ(c2[34], 1);
  EXPECT_EQ(D4Get32(c2 + 35), ByteSum(j, 45, 45 + len + 34));
  EXPECT_EQ(size_t(c2 + 39 - reinterpret_cast<const uint8_t*>(j.data())), j.size());
}

// A journal the system refuses to write (here its descriptor turned read
// only; a full disk alike) stops the program with the system's reason.
TEST_F(JTest, AJournalWriteTheSystemRefusesStopsNamingTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CreateJournaled();
  EXPECT_DEATH(
      {
        const auto file = std::filesystem::canonical(jfile(1));
        const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (readOnly < 0) _exit(4);
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
          std::error_code ec;
          const int fd = std::stoi(entry.path().filename().string());
          if (fd != readOnly && std::filesystem::read_symlink(entry.path(), ec) == file) dup2(readOnly, fd);
        }
        D4DiskHold();
        (void)StoreJ(Pattern(300, 7));
        D4DiskFlush();
        _exit(0);
      },
      "JOURNAL: failed to (extend|write) .*J0000001.QJN: Bad file descriptor");
}

TEST_F(JTest, ReopenAndStopJournaling) {
  // Each start and each open tells the layer above (which lists the
  // rotation task); an open without a journal does not.
  static int opened;
  opened = 0;
  auto saved = gEngineHooks.journalOpened;
  gEngineHooks.journalOpened = [] { opened++; };
  CreateJournaled();
  EXPECT_EQ(opened, 1);
  D4DiskHold();
  int32_t id = StoreJ(Pattern(1000, 1));
  D4DiskFlush();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_TRUE(JournalIsOpen());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(Read(id), Pattern(1000, 1));
  stop_journaling(false);
  EXPECT_FALSE(JournalExists(jdir()));
  EXPECT_EQ(uint8_t(DiskHeader()[kHdrJournaling]), 0);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_FALSE(JournalIsOpen());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(Read(id), Pattern(1000, 1));
  gEngineHooks.journalOpened = saved;
}

// A closed copy at sequence S plus the live journal: the journal brings it
// to the live state, across a file switch.
class JReplay : public JTest {
 protected:
  std::map<int32_t, std::vector<uint8_t>> live;
  std::string copy;       // the database at S
  std::string liveDb;     // the database after the later commits
  m4sequence liveSeq = 0;

  void Build() {
    CreateJournaled();
    for (int i = 0; i < 6; i++) live[StoreJ(Pattern(200 + i * 900, uint32_t(i)))] = Pattern(200 + i * 900, uint32_t(i));
    Commit();
    Close();
    copy = FileBytes();
    ASSERT_EQ(Open(), 0);
    for (int t = 0; t < 8; t++) {
      D4DiskHold();
      int32_t id = StoreJ(Pattern(3000 + t, uint32_t(100 + t)));
      live[id] = Pattern(3000 + t, uint32_t(100 + t));
      int32_t some = live.begin()->first;
      if (t % 3 == 0) {
        UpdateJ(some, Pattern(700, uint32_t(200 + t)));
        live[some] = Pattern(700, uint32_t(200 + t));
      } else if (t % 3 == 1) {
        ReleaseJ(some);
        live.erase(some);
      }
      D4DiskFlush();
      if (t == 4) new_journal_file();
    }
    Close();
    liveDb = FileBytes();
    liveSeq = m4sequence(D4Get64(liveDb.data() + kHeaderFileOffset + kHdrSequence));
  }
  void Restore() { WriteFile(path, copy); }
  void ExpectLive() {
    EXPECT_EQ(Seq(), liveSeq);
    for (const auto& [id, data] : live) EXPECT_EQ(Read(id), data) << "id " << id;
    EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), int32_t(live.size()));
  }
};

TEST_F(JReplay, CopyPlusJournalReplaysToTheLiveState) {
  Build();
  ASSERT_TRUE(JournalExists(jfile(2)));
  Restore();
  EXPECT_EQ(Open(), kOpenJournalExit) << "ahead, without autoapply";
  EXPECT_TRUE(FileBytes() == copy) << "the database changed";
  D4JSwitches().autoApply = true;
  LogCapture log;
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(log.count("JOURNAL: finished applying"), 1);
  ExpectLive();
  // Writing goes on after the replay, and a second open has nothing to do.
  D4DiskHold();
  int32_t id = StoreJ(Pattern(50, 9));
  D4DiskFlush();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Read(id), Pattern(50, 9));
  EXPECT_EQ(log.count("JOURNAL: finished applying"), 1);
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

TEST_F(JReplay, StopSequenceAndForce) {
  Build();
  Restore();
  // A stop sequence below the first run: nothing applicable, refused
  // rather than validated and replayed forever.
  D4JSwitches().autoApply = true;
  D4JSwitches().lastApplySeq = m4sequence(D4Get64(copy.data() + kHeaderFileOffset + kHdrSequence));
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_TRUE(FileBytes() == copy) << "the database changed";
  D4JSwitches().lastApplySeq = -1;
  // Each case starts from the copy and the journal as built: the close of
  // the case before appended a commit.
  const std::string j1 = ReadWholeFile(jfile(1)), j2 = ReadWholeFile(jfile(2));
  auto restore = [&] {
    Restore();
    WriteFile(jfile(1), j1);
    WriteFile(jfile(2), j2);
  };
  // --force-journal wins over --autoapply-journal, and alone does the
  // same: the journal's sequence is taken without applying.
  D4JSwitches().force = true;
  for (bool autoApply : {true, false}) {
    SCOPED_TRACE(autoApply ? "with autoapply" : "alone");
    restore();
    D4JSwitches().autoApply = autoApply;
    LogCapture log;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(log.count("JOURNAL: finished applying"), 0);
    EXPECT_EQ(log.count("JOURNAL: --force-journal: the database takes the journal's sequence"), 1);
    EXPECT_GE(Seq(), liveSeq);
    EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), 6) << "nothing applied";
    Close();
  }
  // A replay asked for besides it (--apply-journal), or one that delayed
  // flushes need, is not skipped.
  D4JSwitches().autoApply = true;
  for (int asked : {0, 1}) {
    SCOPED_TRACE(asked ? "--apply-journal" : "delayed flushes");
    restore();
    D4JSwitches().applyAsked = asked;
    D4E().delayFlush = !asked;
    LogCapture log;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(log.count("JOURNAL: finished applying"), 1);
    D4E().delayFlush = false;
    ExpectLive();
    Close();
  }
}

TEST_F(JReplay, AnInsertBelowTheHighestNumberIsAMismatch) {
  Build();
  // The copy claims higher numbers than the journal's inserts use.
  std::string c = copy;
  D4Put32(c.data() + kHeaderFileOffset + kHdrSegCounter, 100000);
  copy = c;
  Restore();
  D4JSwitches().autoApply = true;
  LogCapture log;
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_EQ(log.count("mismatch"), 1);
  EXPECT_TRUE(FileBytes() == copy) << "the database changed";
}

TEST_F(JReplay, WithoutAnApplierNothingIsCommitted) {
  Build();
  Restore();
  JournalSetApplier(nullptr);
  D4JSwitches().autoApply = true;
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_TRUE(FileBytes() == copy) << "the database changed";
}

// An open journal file runs on in zeros past its last entry, and a kill
// leaves them there: the open takes them for the journal's end, replays
// every commit before them and cuts them off. A commit torn among them is
// a torn tail like any other. A file switched from, or closed, ends at its
// last entry.
TEST_F(JReplay, ZerosAfterTheLastEntryEndTheJournal) {
  Build();
  EXPECT_EQ(ReadWholeFile(jfile(1)), EntryBytes(jfile(1)));
  EXPECT_EQ(ReadWholeFile(jfile(2)), EntryBytes(jfile(2)));
  ASSERT_EQ(Open(), 0);
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> added;
  size_t lastCommitEnd = 0;
  for (int t = 0; t < 2; t++) {
    lastCommitEnd = EntryBytes(jfile(2)).size();
    D4DiskHold();
    added.emplace_back(StoreJ(Pattern(900 + t, uint32_t(300 + t))), Pattern(900 + t, uint32_t(300 + t)));
    D4DiskFlush();
  }
  const std::string killed = ReadWholeFile(jfile(2));
  const size_t end = EntryBytes(jfile(2)).size();
  ASSERT_GT(killed.size(), end) << "the open file is not extended ahead of its entries";
  EXPECT_EQ(killed.find_first_not_of('\0', end), std::string::npos);
  Close();
  EXPECT_EQ(ReadWholeFile(jfile(2)), EntryBytes(jfile(2))) << "the close left the zeros";

  struct Case {
    const char* what;
    size_t zeroFrom;  // the killed file's bytes from here on read as zeros
    size_t cutAt;     // where the open cuts
    size_t replayed;  // of the added records
  } cases[] = {
      {"every commit whole", end, end, 2},
      {"the last commit torn", end - 20, lastCommitEnd, 1},
  };
  D4JSwitches().autoApply = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string j = killed;
    std::fill(j.begin() + std::ptrdiff_t(c.zeroFrom), j.end(), '\0');
    WriteFile(jfile(2), j);
    WriteFile(path, liveDb);
    LogCapture log;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(log.count("JOURNAL: truncating entries from previous crash in J0000002.QJN at offset " +
                        std::to_string(c.cutAt)),
              1);
    EXPECT_EQ(ReadWholeFile(jfile(2)).size(), c.cutAt);
    for (size_t i = 0; i < added.size(); i++) {
      if (i < c.replayed) EXPECT_EQ(Read(added[i].first), added[i].second) << "record " << i;
      else EXPECT_FALSE(D4SegmentExists(V(), added[i].first)) << "record " << i;
    }
    Close();
    EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  }
}

// Damaged journals: each is cut back to its last verified commit and
// opened, or refused by name with the database unchanged. Never a crash.
TEST_F(JReplay, DamagedJournals) {
  Build();
  std::string j1 = ReadWholeFile(jfile(1));
  std::string j2 = ReadWholeFile(jfile(2));
  // Offsets of the entries of the second file.
  std::vector<size_t> starts;
  for (size_t p = 6; p + 4 <= j2.size(); p += D4Get32(j2.data() + p)) starts.push_back(p);
  ASSERT_GE(starts.size(), 4u);
  size_t lastRun = starts[starts.size() - 2];  // the last record entry's start

  struct Case {
    const char* name;
    std::function<void(std::string&, std::string&)> damage;
    bool opens;
  };
  std::vector<Case> cases = {
      {"flipped byte mid-file", [&](std::string&, std::string& b) { b[starts[1] + 20] ^= 0x10; }, false},
      {"mid-file zero length", [&](std::string&, std::string& b) { D4Put32(b.data() + starts[1], 0); }, false},
      {"huge length mid-file", [&](std::string&, std::string& b) { D4Put32(b.data() + starts[1], 0x7FFFFFF0); },
       false},
      {"huge length at the tail",
       [&](std::string&, std::string& b) {
         b.resize(lastRun + 20);
         D4Put32(b.data() + lastRun, 0x7FFFFFF0);
       },
       true},
      {"flipped byte in an older file", [&](std::string& a, std::string&) { a[60] ^= 1; }, false},
      {"bad switch name",
       [&](std::string& a, std::string&) {
         size_t at = a.find("J0000002.QJN");
         a.replace(at, 12, "../x/../.QJN");
       },
       false},
      {"zeroed tail", [&](std::string&, std::string& b) { std::fill(b.begin() + long(lastRun), b.end(), 0); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = j1, b = j2;
    c.damage(a, b);
    WriteFile(jfile(1), a);
    WriteFile(jfile(2), b);
    Restore();
    D4JSwitches().autoApply = true;
    int16_t r = Open();
    if (c.opens) {
      EXPECT_EQ(r, 0);
      if (r == 0) Close();
      EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
    } else {
      EXPECT_EQ(r, kOpenJournalRefused);
      EXPECT_FALSE(D4JSwitches().refusal.empty());
      EXPECT_TRUE(FileBytes() == copy) << "the database changed";
    }
  }
  // A missing file: the numbering has a gap.
  WriteFile(jfile(1), j1);
  WriteFile(jfile(2), j2);
  WriteFile(jfile(3), j2.substr(0, 6));
  unlink(jfile(2).c_str());
  Restore();
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_NE(D4JSwitches().refusal.find("gap"), std::string::npos);
}

// Damage inside a file before the newest is refused, naming the entry
// where the check stopped: the check of older files steps over record
// images, so a fault inside one, a field running past its entry, a cut
// entry, bytes after the zeros that end the entries and a commit whose
// sequence falls back are each still found (the file's later commits
// verify).
TEST_F(JReplay, DamageInAnOlderFileIsRefusedWithItsPlace) {
  Build();
  const std::string j1 = ReadWholeFile(jfile(1));
  struct Entry {
    size_t at;
    uint32_t length;
    int16_t type;
  };
  std::vector<Entry> entries;
  for (size_t p = 6; p + 4 <= j1.size() && D4Get32(j1.data() + p) != 0; p += D4Get32(j1.data() + p))
    entries.push_back({p, D4Get32(j1.data() + p), int16_t(D4Get16(j1.data() + p + 4))});
  // The first commit after an insert, with a commit before it and after
  // it: away from both ends of the file.
  std::vector<size_t> commits;
  size_t chosen = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    if (entries[i].type != kJCommit) continue;
    if (!chosen && !commits.empty() && entries[i - 1].type == kJInsert) chosen = commits.size();
    commits.push_back(i);
  }
  ASSERT_TRUE(chosen > 0 && chosen + 1 < commits.size());
  const Entry commit = entries[commits[chosen]];
  const Entry record = entries[commits[chosen] - 1];
  const std::string name = JournalFileName(1);
  auto at = [&](size_t off) { return " in " + name + " at offset " + std::to_string(off); };
  const m4sequence seq = m4sequence(D4Get64(j1.data() + commit.at + 6));
  const m4sequence prevSeq = m4sequence(D4Get64(j1.data() + entries[commits[chosen - 1]].at + 6));

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string refusal;
  } cases[] = {
      {"a byte of a record image", [&](std::string& a) { a[record.at + 18 + 2 + 5 + 4 + 10] ^= 0x40; },
       "wrong checksum found, followed by a verified commit" + at(commit.at)},
      {"an image length past its entry", [&](std::string& a) { D4Put32(a.data() + record.at + 18 + 2 + 5, 0x7FFF0000); },
       "bad insert entry, followed by a verified commit" + at(record.at)},
      {"cut inside an entry", [&](std::string& a) { a.resize(record.at + 30); }, "incomplete entry" + at(record.at)},
      {"a byte after megabytes of zeros past the end",
       [&](std::string& a) {
         a.resize(a.size() + (3 << 19));
         a += 'x';
       },
       "incomplete entry" + at(j1.size())},
      {"a commit's sequence falling back",
       [&](std::string& a) {
         // The checksum is made to match the lowered sequence.
         D4Put64(a.data() + commit.at + 6, uint64_t(prevSeq));
         const uint32_t sum = D4Get32(a.data() + commit.at + kJnlCommitBytes - 4);
         D4Put32(a.data() + commit.at + kJnlCommitBytes - 4,
                 sum - JournalByteSum(reinterpret_cast<const uint8_t*>(j1.data()) + commit.at + 6, 8) +
                     JournalByteSum(reinterpret_cast<const uint8_t*>(a.data()) + commit.at + 6, 8));
       },
       "sequence " + std::to_string(prevSeq) + " does not follow " + std::to_string(prevSeq) +
           " (a repeated run of commits)" + at(commit.at)},
  };
  ASSERT_GT(seq, prevSeq);
  ASSERT_EQ(std::string(j1, record.at + 18, 2), std::string("\0\5", 2)) << "the slot holds \"1:Reg\"";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = j1;
    c.damage(a);
    WriteFile(jfile(1), a);
    Restore();
    D4JSwitches().autoApply = true;
    EXPECT_EQ(Open(), kOpenJournalRefused);
    EXPECT_EQ(D4JSwitches().refusal, c.refusal);
    EXPECT_TRUE(FileBytes() == copy) << "the database changed";
  }
  WriteFile(jfile(1), j1);
  Restore();
  D4JSwitches().autoApply = true;
  ASSERT_EQ(Open(), 0);
  ExpectLive();
}

// A torn tail at every offset of the last run: cut, the database opens at
// the previous commit, and nothing before it is lost.
TEST_F(JReplay, TornTailAtEveryOffset) {
  Build();
  std::string j2 = ReadWholeFile(jfile(2));
  std::vector<size_t> starts;
  for (size_t p = 6; p + 4 <= j2.size(); p += D4Get32(j2.data() + p)) starts.push_back(p);
  auto type = [&](size_t i) { return D4Get16(j2.data() + starts[i] + 4); };
  auto seq = [&](size_t i) { return m4sequence(D4Get64(j2.data() + starts[i] + 6)); };
  size_t lastRec = starts.size() - 1;
  while (type(lastRec) == kJCommit) lastRec--;
  size_t prevCommit = lastRec;
  while (type(prevCommit) != kJCommit) prevCommit--;
  size_t runCommit = lastRec + 1;
  size_t runStart = starts[prevCommit + 1];
  size_t runEnd = starts[runCommit] + kJnlCommitBytes;
  D4JSwitches().autoApply = true;
  for (size_t cut = runStart; cut < j2.size(); cut += 5) {
    WriteFile(jfile(2), j2.substr(0, cut));
    Restore();
    LogCapture log;
    ASSERT_EQ(Open(), 0) << "cut at " << cut;
    if (cut < runEnd) {
      EXPECT_EQ(Seq(), seq(prevCommit)) << "cut at " << cut;
      EXPECT_EQ(log.count("JOURNAL: truncating entries from previous crash"), cut > runStart ? 1 : 0);
    } else {
      EXPECT_GE(Seq(), seq(runCommit)) << "cut at " << cut;
    }
    Close();
    EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  }
}

// Records of megabytes make entries that straddle the reader's buffer
// boundaries: the start reads the journal once, replays from the commit
// at the copy's sequence and cuts a tail torn there, whether the tear
// lies in an entry's length field or deep inside a large image.
TEST_F(JReplay, LargeEntriesAcrossReadBuffersReplayOnceAndCutTheirTornTail) {
  CreateJournaled();
  int32_t first = StoreJ(Pattern(900, 1));
  Commit();
  Close();
  copy = FileBytes();
  ASSERT_EQ(Open(), 0);
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> stored;
  std::vector<size_t> commitEnds;  // journal offsets just after each commit
  for (int t = 0; t < 5; t++) {
    D4DiskHold();
    for (int k = 0; k < 2; k++) {
      std::vector<uint8_t> data = Pattern(700000 + t * 310000 + k * 1111, uint32_t(10 * t + k));
      stored.emplace_back(StoreJ(data), data);
    }
    D4DiskFlush();
    commitEnds.push_back(EntryBytes(jfile(1)).size());
  }
  Close();
  const std::string j = ReadWholeFile(jfile(1));
  ASSERT_GT(j.size(), size_t(9) << 20);
  const size_t lastRunStart = commitEnds[3];
  struct Case {
    const char* what;
    size_t cut;
  } cases[] = {
      {"in the length field of the last run's first entry", lastRunStart + 2},
      {"deep inside the last run's second image", lastRunStart + 1200000},
  };
  D4JSwitches().autoApply = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.cut, j.size());
    WriteFile(jfile(1), j.substr(0, c.cut));
    Restore();
    LogCapture log;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(log.count("JOURNAL: finished applying 12 entries"), 1);
    EXPECT_EQ(log.count("JOURNAL: *** found starting point to apply journal (J0000001.QJN"), 1);
    EXPECT_EQ(log.count("re-validating"), 0);
    EXPECT_EQ(log.count("JOURNAL: truncating entries from previous crash in J0000001.QJN at offset " +
                        std::to_string(lastRunStart)),
              1);
    EXPECT_EQ(ReadWholeFile(jfile(1)).size(), lastRunStart);
    EXPECT_EQ(Read(first), Pattern(900, 1));
    for (size_t i = 0; i < stored.size(); i++) {
      if (i < 8) EXPECT_EQ(Read(stored[i].first), stored[i].second) << "record " << i;
      else EXPECT_FALSE(D4SegmentExists(V(), stored[i].first)) << "record " << i;
    }
    Close();
    EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  }
  // A byte of the second run's image changed: its commit's checksum fails,
  // and the third run's commit, megabytes on, still verifies: committed
  // data with a hole, refused and not cut, though the proof sums the run
  // back across several of the tail's read windows. The file ends there,
  // so no commit of an empty run comes after to prove it more cheaply.
  std::string damaged = j.substr(0, commitEnds[2]);
  damaged[commitEnds[0] + 1200000] ^= 0x20;
  WriteFile(jfile(1), damaged);
  Restore();
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_EQ(D4JSwitches().refusal, "wrong checksum found, followed by a verified commit in J0000001.QJN at offset " +
                                       std::to_string(commitEnds[1] - kJnlCommitBytes));
  EXPECT_TRUE(FileBytes() == copy) << "the database changed";
  EXPECT_EQ(ReadWholeFile(jfile(1)), damaged) << "the journal was cut";
}

// The last-commit flags of a journal file's commits, in their order.
std::vector<int> CommitFlags(const std::string& j) {
  std::vector<int> flags;
  for (size_t at = kJnlFileHeaderBytes; at + 6 <= j.size();) {
    const uint32_t len = D4Get32(j.data() + at);
    if (len < 6 || at + len > j.size()) break;
    if (D4Get16(j.data() + at + 4) == kJCommit) flags.push_back(uint8_t(j[at + kJnlCommitFlagOffset]));
    at += len;
  }
  return flags;
}

// The journaled server's delayed flushes: each commit is written by the
// main thread and forced by the sync thread, which is held in its device
// flush here until the test lets it go.
namespace deferred {
using namespace syncgate;
bool watching = false;  // the main thread's next journal write is looked at
uint64_t syncedAtWrite = 0, writtenAtWrite = 0;
std::vector<uint64_t> reported;

void FileHook(int kind, const char*, uint64_t, const void*, int) {
  if (std::this_thread::get_id() == mainThread) {
    if (kind == 0 && watching) {
      watching = false;
      syncedAtWrite = JournalCommitsSynced();
      writtenAtWrite = JournalCommitsWritten();
    }
    return;
  }
  HoldSync(kind);
}

void Synced(uint64_t n) {
  std::lock_guard<std::mutex> lock(m);
  reported.push_back(n);
  cv.notify_all();
}

// The sync thread reports a sync after it counted it as synced.
void WaitForReported(uint64_t n) {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [n] { return !reported.empty() && reported.back() == n; });
}

// Lets the held sync go from another thread a while after the main thread
// went on: a main thread that did not wait for it would write first.
std::thread ReleaseSoon() {
  return std::thread([] {
    for (int i = 0; i < 2000; i++) std::this_thread::yield();
    ReleaseSyncs();
  });
}
}  // namespace deferred

// A journaled database whose delayed flushes leave their syncs to the
// sync thread, held in its device flush until the test lets it go.
class JDeferred : public JTest {
 protected:
  void StartDeferred() {
    using namespace deferred;
    CreateJournaled();
    mainThread = std::this_thread::get_id();
    syncsEntered = 0;
    reported.clear();
    blockSyncs = true;
    D4E().delayFlush = true;
    JournalSetDeferredSync(true);
    JournalSetSyncedHook(Synced);
    JournalSetFileHook(FileHook);
  }
  void StopDeferred() {
    JournalSetFileHook(nullptr);
    JournalSetSyncedHook(nullptr);
    JournalSetDeferredSync(false);
    D4E().delayFlush = false;
  }
};

// The entry types of a journal file, in their order.
std::vector<int> EntryTypes(const std::string& j) {
  std::vector<int> types;
  for (size_t at = kJnlFileHeaderBytes; at + 6 <= j.size();) {
    const uint32_t len = D4Get32(j.data() + at);
    if (len < 6 || at + len > j.size()) break;
    types.push_back(D4Get16(j.data() + at + 4));
    at += len;
  }
  return types;
}

// A delayed flush's commit leaves its sync to the sync thread, numbered in
// order. Commits made while that sync runs are queued: no commit entry is
// written before it ends (a later commit on the device before an earlier
// one would leave a hole), their entries wait without one (a kill then
// replays none of them), their replies wait for the number of the commit
// to come, and once the sync has ended one commit covers every queued
// group. With no other work ready a commit is forced at once on the
// calling thread; a real flush covers a queued group and reaches its
// number. The flag of an older commit is cleared only once a later one is
// synced.
TEST_F(JDeferred, DelayedCommitsQueuedDuringASyncAreWrittenAsOneAfterIt) {
  using namespace deferred;
  StartDeferred();

  const int32_t a = DelayedCommit(Pattern(200, 1));
  const uint64_t first = JournalCommitsWritten();
  EXPECT_EQ(JournalReplyTicket(), first);
  WaitForSyncsEntered(1);
  EXPECT_LT(JournalCommitsSynced(), first) << "the delayed flush did not leave its sync";
  EXPECT_EQ(CommitFlags(ReadWholeFile(jfile(1))), (std::vector<int>{1, 1}))
      << "no flag is cleared before a later commit is synced";

  // Two groups while the sync runs; the first is big enough to be written
  // ahead of its commit.
  const int32_t b = DelayedCommit(Pattern(1200000, 2));
  const int32_t c = DelayedCommit(Pattern(300, 3));
  JournalWriteQueuedCommit();  // the sync still runs: nothing to write yet
  EXPECT_EQ(JournalCommitsWritten(), first);
  EXPECT_TRUE(JournalCommitQueued());
  EXPECT_EQ(JournalReplyTicket(), first + 1) << "a reply made now would not wait for the queued commit";
  const std::string killedDb = FileBytes();
  const std::string killedJournal = ReadWholeFile(jfile(1));
  EXPECT_EQ(CommitFlags(killedJournal), (std::vector<int>{1, 1})) << "a commit was written while a sync ran";
  EXPECT_EQ(EntryTypes(killedJournal).back(), kJInsert) << "the big group's entry was not written ahead";

  ReleaseSyncs();
  WaitForReported(first);
  EXPECT_EQ(JournalReplyTicket(), first + 1) << "replies went before the queued commit was written";
  JournalWriteQueuedCommit();
  EXPECT_FALSE(JournalCommitQueued());
  EXPECT_EQ(JournalCommitsWritten(), first + 1);
  WaitForReported(first + 1);
  const std::vector<int> types = EntryTypes(ReadWholeFile(jfile(1)));
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<int>(types.end() - 4, types.end()), (std::vector<int>{kJCommit, kJInsert, kJInsert, kJCommit}))
      << "the queued groups were not committed as one";
  // The sync thread cleared the flag before the one it synced last.
  EXPECT_EQ(CommitFlags(ReadWholeFile(jfile(1))), (std::vector<int>{0, 0, 1}));

  // Nothing else to do: forced here, no number taken, nothing reported.
  JournalSetWorkReadyFn([] { return false; });
  const int32_t d = DelayedCommit(Pattern(400, 4));
  EXPECT_EQ(JournalCommitsWritten(), first + 1);
  EXPECT_EQ(syncsEntered, 2);
  EXPECT_EQ(CommitFlags(ReadWholeFile(jfile(1))), (std::vector<int>{0, 0, 0, 1}));

  // A real flush while a group is queued writes it with its own commit
  // once the sync before has ended; that commit is forced before the
  // flush's header is written.
  JournalSetWorkReadyFn(nullptr);
  blockSyncs = true;
  const int32_t e = DelayedCommit(Pattern(500, 5));
  WaitForSyncsEntered(3);
  const int32_t f = DelayedCommit(Pattern(600, 6));
  EXPECT_EQ(JournalReplyTicket(), first + 3);
  std::thread releaser = ReleaseSoon();
  D4FlushDelayed();
  releaser.join();
  D4WaitForHeaders();
  EXPECT_FALSE(JournalCommitQueued());
  EXPECT_EQ(JournalCommitsWritten(), first + 3);
  EXPECT_EQ(JournalCommitsSynced(), first + 3);
  {
    // The sync thread reports each sync after counting it.
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [first] {
      return std::count(reported.begin(), reported.end(), first + 2) == 1 &&
             std::count(reported.begin(), reported.end(), first + 3) == 1;
    });
    EXPECT_EQ(*std::max_element(reported.begin(), reported.end()), first + 3);
  }

  StopDeferred();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  const std::pair<int32_t, std::vector<uint8_t>> all[] = {{a, Pattern(200, 1)},     {b, Pattern(1200000, 2)},
                                                          {c, Pattern(300, 3)},     {d, Pattern(400, 4)},
                                                          {e, Pattern(500, 5)},     {f, Pattern(600, 6)}};
  for (const auto& [id, data] : all) EXPECT_EQ(Read(id), data) << "id " << id;

  // Killed while the two groups were queued: the replay applies the
  // synced commit and none of the entries after it.
  Close();
  for (const auto& file : std::filesystem::directory_iterator(jdir())) std::filesystem::remove(file.path());
  WriteFile(path, killedDb);
  WriteFile(jfile(1), killedJournal);
  D4JSwitches().autoApply = true;
  LogCapture log;
  ASSERT_EQ(Open(), 0) << D4JSwitches().refusal;
  EXPECT_EQ(log.count("JOURNAL: truncating entries from previous crash"), 1) << log.text();
  EXPECT_EQ(Read(a), Pattern(200, 1));
  EXPECT_FALSE(D4SegmentExists(V(), b));
  EXPECT_FALSE(D4SegmentExists(V(), c));
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// A close within a hold while a commit is queued (a run that lets the file
// go and opens it again without ending its hold) writes the queued commit
// after the queued groups' entries and without the open transaction's:
// no reply is left waiting for a commit that never comes, and the queued
// groups are replayed at the next open.
TEST_F(JDeferred, ACloseWithinAHoldCommitsTheQueuedGroupsWithoutTheOpenTransaction) {
  using namespace deferred;
  StartDeferred();
  const int32_t a = DelayedCommit(Pattern(200, 1));
  WaitForSyncsEntered(1);
  const int32_t b = DelayedCommit(Pattern(300, 2));
  ASSERT_TRUE(JournalCommitQueued());
  D4DiskHold();
  const int32_t c = StoreJ(Pattern(400, 3));
  std::thread releaser = ReleaseSoon();
  JournalClose();
  releaser.join();
  EXPECT_FALSE(JournalCommitQueued());
  EXPECT_EQ(JournalReplyTicket(), JournalCommitsSynced()) << "a reply made now would wait for good";
  const std::vector<int> types = EntryTypes(ReadWholeFile(jfile(1)));
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(std::vector<int>(types.end() - 2, types.end()), (std::vector<int>{kJInsert, kJCommit}));
  EXPECT_EQ(std::count(types.begin(), types.end(), kJInsert), 2) << "the open transaction's entry was committed";

  StopDeferred();
  // Let go as the space tools' reopen does: what memory held is dropped.
  D4FileClose();
  VoidCache(V(), V()->cache);
  V()->holdCnt = 0;
  D4SegInit();
  D4JSwitches().autoApply = true;
  ASSERT_EQ(Open(), 0) << D4JSwitches().refusal;
  EXPECT_EQ(Read(a), Pattern(200, 1));
  EXPECT_EQ(Read(b), Pattern(300, 2));
  EXPECT_FALSE(D4SegmentExists(V(), c)) << "the open transaction was replayed";
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// The database file's header write held before it is made, when it comes
// from a thread other than the main one (counted when it comes from the
// main thread); the device flushes of the file before it are counted.
// Armed at the sectors, the first write of sectors from another thread is
// held instead (its offset and bytes kept), and a write of the main
// thread that meets releaseAt lets it go.
namespace headergate {
std::mutex m;
std::condition_variable cv;
bool hold = false;
bool atSectors = false;
bool entered = false;
int writtenOnMain = 0;
int flushes = 0;
int flushesBeforeHeader = 0;
uint64_t heldOffset = 0;
std::string heldBytes;
uint64_t releaseAt = ~uint64_t(0);

void Hook(int kind, uint64_t offset, const void* data, int length) {
  std::unique_lock<std::mutex> lock(m);
  if (kind == 1) {
    flushes++;
    return;
  }
  if (std::this_thread::get_id() == syncgate::mainThread) {
    if (offset == 0) writtenOnMain++;
    if (releaseAt >= offset && releaseAt < offset + uint64_t(length)) {
      hold = false;
      cv.notify_all();
    }
    return;
  }
  if (atSectors ? offset == 0 || entered : offset != 0) return;
  entered = true;
  heldOffset = offset;
  heldBytes.assign(static_cast<const char*>(data), size_t(length));
  flushesBeforeHeader = flushes;
  cv.notify_all();
  cv.wait(lock, [] { return !hold; });
}
void Arm(bool sectors = false) {
  std::lock_guard<std::mutex> lock(m);
  hold = true;
  atSectors = sectors;
  entered = false;
  writtenOnMain = flushes = flushesBeforeHeader = 0;
  releaseAt = ~uint64_t(0);
}
void WaitEntered() {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [] { return entered; });
}
void Release() {
  std::lock_guard<std::mutex> lock(m);
  hold = false;
  cv.notify_all();
}
void ReleaseAtMainWrite(uint64_t offset) {
  std::lock_guard<std::mutex> lock(m);
  releaseAt = offset;
}
}  // namespace headergate

// The real flush of the delayed flushes returns with its sectors and its
// header on their way: held before the first write of its sectors, or
// before the header's (after the flush that forces the sectors), the
// commits made meanwhile (an update of a flushed record, a release, a
// store) are forced and acknowledged. A kill then leaves the header
// before it, from which the replay brings every one of them back.
class JDeferredKill : public JDeferred {
 protected:
  void KillWhileOnItsWay(bool atSectors) {
    using namespace deferred;
    StartDeferred();
    blockSyncs = false;
    // Each commit forced at once: acknowledged when its flush returns.
    JournalSetWorkReadyFn([] { return false; });
    const int32_t a = DelayedCommit(Pattern(3000, 1));
    const int32_t b = DelayedCommit(Pattern(5000, 2));
    headergate::Arm(atSectors);
    D4SetFileHook(headergate::Hook);
    D4FlushDelayed();
    if (headergate::writtenOnMain != 0) {
      D4SetFileHook(nullptr);
      FAIL() << "the real flush wrote its header on the main thread";
    }
    headergate::WaitEntered();
    if (!atSectors) {
      EXPECT_GE(headergate::flushesBeforeHeader, 1) << "the header was written before its sectors were forced";
    }
    D4DiskHold();
    UpdateJ(a, Pattern(4000, 3));
    D4DiskFlush();
    D4DiskHold();
    ReleaseJ(b);
    D4DiskFlush();
    const int32_t c = DelayedCommit(Pattern(6000, 4));
    EXPECT_EQ(JournalReplyTicket(), JournalCommitsSynced()) << "a commit made meanwhile is not acknowledged";
    const std::string killedDb = FileBytes();
    const std::string killedJournal = ReadWholeFile(jfile(1));
    headergate::Release();
    D4WaitForHeaders();
    D4SetFileHook(nullptr);
    JournalSetWorkReadyFn(nullptr);
    StopDeferred();
    Close();

    for (const auto& file : std::filesystem::directory_iterator(jdir())) std::filesystem::remove(file.path());
    WriteFile(path, killedDb);
    WriteFile(jfile(1), killedJournal);
    D4JSwitches().autoApply = true;
    ASSERT_EQ(Open(), 0) << D4JSwitches().refusal;
    EXPECT_EQ(Read(a), Pattern(4000, 3));
    EXPECT_FALSE(D4SegmentExists(V(), b));
    EXPECT_EQ(Read(c), Pattern(6000, 4));
    Close();
    EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
  }
};

TEST_F(JDeferredKill, AKillWhileTheRealFlushsHeaderIsOnItsWayKeepsEveryAcknowledgedCommit) {
  KillWhileOnItsWay(false);
}

TEST_F(JDeferredKill, AKillWhileTheRealFlushsSectorsAreOnTheirWayKeepsEveryAcknowledgedCommit) {
  KillWhileOnItsWay(true);
}

// A sector the real flush took, changed and written again by the main
// thread while its older copy is still on its way (as an eviction writes
// it back), ends in the file with the newer bytes: the main thread's write
// waits for the copy it meets. Held at the copy's write until the main
// thread's write comes, the copy would otherwise land after it.
TEST_F(JDeferred, ASectorWrittenAgainWhileItsOlderCopyIsOnItsWayEndsWithTheNewerBytes) {
  using namespace deferred;
  StartDeferred();
  blockSyncs = false;
  JournalSetWorkReadyFn([] { return false; });
  const int32_t a = DelayedCommit(Pattern(3000, 1));
  headergate::Arm(true);
  D4SetFileHook(headergate::Hook);
  D4FlushDelayed();
  headergate::WaitEntered();
  const uint64_t offset = headergate::heldOffset;
  const DiskPtr x = D4OffsetToDp(offset);
  // Taken by the flush, the sector stays cached, clean.
  cacheSectorType* s = D4CacheLookup(V()->cache, x);
  if (!s || s->dirty()) {
    headergate::Release();
    D4WaitForHeaders();
    D4SetFileHook(nullptr);
    FAIL() << "the sector taken is not cached clean";
  }
  uint8_t before[kSectorSize], changed[kSectorSize];
  std::memcpy(before, s->data, kSectorSize);
  std::memcpy(changed, before, kSectorSize);
  changed[100] ^= 0xFF;
  headergate::ReleaseAtMainWrite(offset);
  ASSERT_TRUE(D4SectorWrite(changed, x, V()));
  flushCache(V(), V()->cache);
  D4WaitForHeaders();
  D4SetFileHook(nullptr);
  uint8_t stored[kSectorSize];
  std::memcpy(stored, changed, kSectorSize);
  if (V()->header[kHdrPlainStorage] != 1) D4TransformOut(stored, x);
  const std::string newer(reinterpret_cast<const char*>(stored), kSectorSize);
  EXPECT_NE(headergate::heldBytes.substr(0, kSectorSize), newer) << "the copy on its way was not the older one";
  EXPECT_EQ(FileBytes().substr(offset, kSectorSize), newer) << "the older copy landed after the newer write";

  // Put back as it was, the database checks clean.
  ASSERT_TRUE(D4SectorWrite(before, x, V()));
  flushCache(V(), V()->cache);
  JournalSetWorkReadyFn(nullptr);
  StopDeferred();
  EXPECT_EQ(Read(a), Pattern(3000, 1));
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

TEST_F(JTest, RotationCrashWindows) {
  CreateJournaled();
  D4DiskHold();
  int32_t id = StoreJ(Pattern(400, 3));
  D4DiskFlush();
  // A new file created, the switch entry never written: it goes.
  Close();
  std::string j1 = ReadWholeFile(jfile(1));
  WriteFile(jfile(2), j1.substr(0, 6));
  ASSERT_EQ(Open(), 0);
  EXPECT_FALSE(JournalExists(jfile(2)));
  // A switch written, nothing in the new file yet (a stop right after the
  // rotation): the previous file's last commit counts and writing goes on
  // in the new file.
  new_journal_file();
  ASSERT_TRUE(JournalExists(jfile(2)));
  std::string dbAtRotation = FileBytes();
  std::string j2 = ReadWholeFile(jfile(2));
  ASSERT_EQ(j2.size(), 6u);
  // A second switch before any commit in the new file keeps it: two files
  // in a row without a commit would leave the opener no last commit.
  new_journal_file();
  EXPECT_FALSE(JournalExists(jfile(3)));
  EXPECT_EQ(ReadWholeFile(jfile(2)), j2);
  Close();
  WriteFile(path, dbAtRotation);
  WriteFile(jfile(2), j2);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Read(id), Pattern(400, 3));
  D4DiskHold();
  int32_t id2 = StoreJ(Pattern(500, 4));
  D4DiskFlush();
  Close();
  // Had the database's own commit gone to the lost part of file 2, the
  // database would be ahead of its journal: refused.
  std::string full = ReadWholeFile(jfile(2));
  WriteFile(jfile(2), j2);
  EXPECT_EQ(Open(), kOpenJournalRefused);
  WriteFile(jfile(2), full);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Read(id2), Pattern(500, 4));
}

TEST_F(JTest, RotationRuleAndFileLimit) {
  CreateJournaled();
  // The day the current file was started, days ago (year little-endian).
  auto startedDaysAgo = [&](int days) {
    time_t t = time(nullptr) - time_t(days) * 86400;
    struct tm d;
    localtime_r(&t, &d);
    uint8_t* h = V()->header + kHdrJournalDate;
    h[0] = uint8_t(d.tm_year + 1900);
    h[1] = uint8_t((d.tm_year + 1900) >> 8);
    h[2] = uint8_t(d.tm_mon + 1);
    h[3] = uint8_t(d.tm_mday);
  };
  struct Case {
    int rotate, daysAgo;
    bool rotates;
  } cases[] = {{0, 30, false}, {1, 0, false}, {1, 1, true}, {2, 6, false}, {2, 7, true}, {9, 0, true}};
  // Each file to be left holds a commit: a file without one stays current.
  auto commit = [&] {
    D4DiskHold();
    StoreJ(Pattern(100, 1));
    D4DiskFlush();
  };
  int files = 1;
  for (const Case& c : cases) {
    commit();
    startedDaysAgo(c.daysAgo);
    RotateIfNeeded(c.rotate, 0);
    if (c.rotates) files++;
    EXPECT_EQ(int(JournalListFiles().size()), files) << "rule " << c.rotate << ", " << c.daysAgo << " days";
  }
  ASSERT_EQ(files, 4);
  commit();
  RotateIfNeeded(9, 0);
  commit();
  RotateIfNeeded(9, 3);  // six files, then the three newest stay
  std::vector<std::string> left = JournalListFiles();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left.front(), JournalFileName(4));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_TRUE(JournalIsOpen());
}

TEST_F(JTest, JournalLeftByAnInterruptedStartIsRemoved) {
  Create();
  Close();
  mkdir(jdir().c_str(), 0700);
  std::string h(6, '\0');
  h[0] = 0x21;
  h[1] = 0x54;
  D4Put32(h.data() + 2, kJnlTagRaw);
  WriteFile(jfile(1), h);
  LogCapture log;
  ASSERT_EQ(Open(), 0);
  EXPECT_FALSE(JournalExists(jdir()));
  EXPECT_EQ(log.count("interrupted start"), 1);
}

TEST_F(JTest, JournalWithChangesWhileOffIsRefused) {
  CreateJournaled();
  D4DiskHold();
  (void)StoreJ(Pattern(100, 1));
  D4DiskFlush();
  Close();
  std::string db = FileBytes();
  db[kHeaderFileOffset + kHdrJournaling] = 0;
  D4Put64(db.data() + kHeaderFileOffset + kHdrSequence, 0);
  WriteFile(path, db);
  EXPECT_EQ(Open(), kOpenJournalRefused);
  EXPECT_EQ(D4JSwitches().refusal, "journal exists but is turned off");
  unlink(path.c_str());
  EXPECT_EQ(D4SegmentCreate(PStr(path).p(), V()), 0);
}

// The entry decoder on random bytes and on every prefix of a real entry.
TEST(JournalDecode, HostileBytesAreRefusedNotTrusted) {
  std::mt19937 rnd(99);
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> b(size_t(rnd() % 80));
    for (auto& x : b) x = uint8_t(rnd());
    if (b.size() >= 4 && rnd() % 2) D4Put32(b.data(), uint32_t(b.size() - rnd() % 3));
    if (b.size() >= 6 && rnd() % 2) D4Put16(b.data() + 4, uint16_t(rnd() % 7));
    uint32_t sum = 0;
    JournalEntry e;
    std::string why;
    JnlRead r = JournalDecodeEntry(b.data(), int64_t(b.size()), rnd() % 2, kJnlTagRaw, &sum, &e, &why);
    if (r == kJnlReadEntry) {
      EXPECT_LE(e.length, int64_t(b.size()));
    }
  }
  EXPECT_STREQ(JournalEntryTypeToString(6), "unknown");
  EXPECT_STREQ(JournalEntryTypeToString(-1), "unknown");
  EXPECT_TRUE(JournalIsFileName("J0000001.QJN"));
  for (const char* bad : {"J000001.QJN", "J00a0001.QJN", "K0000001.QJN", "J0000001.QJX"})
    EXPECT_FALSE(JournalIsFileName(bad)) << bad;
}

// The check that reads only an entry's framing judges every entry as the
// decoder does: entries built field by field with lengths at and beyond
// their bounds, checksums right and wrong, cut short or not. And the
// byte sum is the plain wrapping sum at any length and alignment.
TEST(JournalCheck, JudgesEveryEntryAsTheDecoder) {
  std::mt19937 rnd(7);
  auto pick = [&](uint32_t actual, uint32_t width) {
    const uint32_t top = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t choices[] = {actual, actual, actual, actual + 1, actual - 1, 32767, 32768, top, uint32_t(rnd()) & top};
    return choices[rnd() % 9] & top;
  };
  for (int round = 0; round < 40000; round++) {
    const bool shortSeq = rnd() % 2;
    const int16_t types[] = {kJInsert, kJUpdate, kJDelete, kJBlockSet, kJSwitchFile, kJCommit, 6, -2};
    const int16_t type = types[rnd() % 8];
    std::vector<uint8_t> b(shortSeq ? 14 : 18);
    D4Put16(b.data() + 4, uint16_t(type));
    for (size_t i = 6; i < b.size(); i++) b[i] = uint8_t(rnd());
    auto field = [&](uint32_t width, uint32_t actual) {
      const size_t at = b.size();
      b.resize(at + width);
      if (width == 2) D4Put16(b.data() + at, uint16_t(pick(actual, 2)));
      else D4Put32(b.data() + at, pick(actual, 4));
      for (uint32_t i = 0; i < actual; i++) b.push_back(uint8_t(rnd()));
    };
    const uint32_t tag = rnd() % 2 ? kJnlTagVI : kJnlTagRaw;
    if (type == kJCommit) {
      b.resize(b.size() + 4);
      D4Put32(b.data() + b.size() - 4, rnd() % 4 ? tag : kJnlTagRaw ^ kJnlTagVI);
      for (int i = 0; i < 17 + int(rnd() % 3) - 1; i++) b.push_back(uint8_t(rnd()));
    } else if (type == kJSwitchFile) {
      field(2, rnd() % 14);
      for (int i = 0; i < 4 + int(rnd() % 3) - 1; i++) b.push_back(uint8_t(rnd()));
    } else if (type == kJBlockSet) {
      field(2, rnd() % 12);
      for (int i = 0; i < 4; i++) b.push_back(uint8_t(rnd()));
      field(4, rnd() % 40);
    } else {
      for (int slot = 0; slot < 2; slot++) {
        field(2, rnd() % 12);
        field(4, rnd() % 40);
      }
    }
    for (int i = int(rnd() % 4); i > 0; i--) b.push_back(uint8_t(rnd()));
    const uint32_t before = rnd();
    // A commit or switch whose stored checksum matches, most of the time.
    if ((type == kJCommit || type == kJSwitchFile) && rnd() % 4 && b.size() >= 9) {
      const size_t closing = type == kJCommit ? 5 : 4;
      D4Put32(b.data() + b.size() - 4, before + JournalByteSum(b.data(), b.size() - closing));
    }
    D4Put32(b.data(), uint32_t(rnd() % 8 ? b.size() : pick(uint32_t(b.size()), 4)));
    const int64_t avail = rnd() % 6 ? int64_t(b.size()) : int64_t(rnd() % (b.size() + 1));

    uint32_t sum = before, checkSum = before;
    JournalEntry e;
    JournalFrame f;
    std::string why, checkWhy;
    JnlRead r = JournalDecodeEntry(b.data(), avail, shortSeq, tag, &sum, &e, &why);
    JnlRead c = JournalCheckEntry(b.data(), avail, shortSeq, tag, &checkSum, &f, &checkWhy);
    ASSERT_EQ(c, r) << "round " << round;
    if (r == kJnlReadBad) {
      ASSERT_EQ(checkWhy, why) << "round " << round;
    }
    if (r != kJnlReadEntry) continue;
    ASSERT_EQ(checkSum, sum) << "round " << round;
    ASSERT_EQ(f.type, e.type);
    ASSERT_EQ(f.seq, e.seq);
    ASSERT_EQ(f.length, e.length);
    ASSERT_EQ(f.checksumOk, e.checksumOk) << "round " << round;
    ASSERT_EQ(f.fileName, e.fileName);
  }
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(0xFF - i * 13);
  for (size_t from : {0, 1, 7}) {
    for (size_t n = 0; n + from <= bytes.size(); n += 1 + n / 8) {
      uint32_t plain = 0;
      for (size_t i = 0; i < n; i++) plain += bytes[from + i];
      EXPECT_EQ(JournalByteSum(bytes.data() + from, n), plain) << from << " " << n;
    }
  }
}

// The replay's progress line goes out at most once in ten seconds; file
// names are sorted in any sub-range.
namespace progress_clock {
uint64_t now = 0;
uint64_t Now() { return now; }
}  // namespace progress_clock

TEST(JournalProgress, OneLineInTenSecondsAndNamesSortInPlace) {
  progress_clock::now = uint64_t(1) << 40;
  OSSetClock(progress_clock::Now);
  EXPECT_TRUE(LogJournalProgress(50, 100));
  EXPECT_FALSE(LogJournalProgress(60, 100));
  progress_clock::now += 10000;
  EXPECT_FALSE(LogJournalProgress(70, 100));
  progress_clock::now += 1;
  EXPECT_TRUE(LogJournalProgress(0, 0));
  OSSetClock(nullptr);

  std::vector<std::string> names = {"J0000009.QJN", "J0000003.QJN", "J0000002.QJN", "J0000001.QJN"};
  qsort_jf(names, 1, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"J0000009.QJN", "J0000001.QJN", "J0000002.QJN", "J0000003.QJN"}));
  qsort_jf(names, 0, 3);
  EXPECT_EQ(names.front(), "J0000001.QJN");
  EXPECT_EQ(names.back(), "J0000009.QJN");
}

// A reader opened just after a commit read earlier goes on with exactly
// the entries a reader reading through finds after it, across a file
// switch; a place of another journal or past the end of its file is
// refused.
TEST_F(JTest, AReaderGoesOnAfterACommitReadEarlier) {
  CreateJournaled();
  for (int i = 0; i < 3; i++) {
    D4DiskHold();
    StoreJ(Pattern(200 + i, uint8_t(i)));
    D4DiskFlush();
  }
  new_journal_file();
  for (int i = 0; i < 2; i++) {
    D4DiskHold();
    StoreJ(Pattern(300 + i, uint8_t(i)));
    D4DiskFlush();
  }
  JournalReader through;
  std::string why;
  ASSERT_EQ(through.do_open(&why), 2) << why;  // the two files, read from the first
  std::vector<std::pair<int, m4sequence>> all;
  std::vector<std::pair<JournalReader::CommitPlace, size_t>> places;  // with the count read so far
  JournalEntry e;
  while (through.ReadEntry(&e, &why)) {
    all.push_back({e.type, e.seq});
    if (e.type == kJCommit) places.push_back({through.LastCommitPlace(), all.size()});
  }
  ASSERT_GE(places.size(), 6u);
  ASSERT_NE(places.front().first.file, places.back().first.file) << "the entries span a file switch";
  for (const auto& [place, readBefore] : places) {
    JournalReader after;
    ASSERT_TRUE(after.OpenAfterCommit(place, &why)) << why;
    std::vector<std::pair<int, m4sequence>> rest;
    while (after.ReadEntry(&e, &why)) rest.push_back({e.type, e.seq});
    const std::vector<std::pair<int, m4sequence>> wanted(all.begin() + long(readBefore), all.end());
    EXPECT_EQ(rest, wanted) << place.offset;
  }
  JournalReader::CommitPlace other = places[1].first;
  other.tag ^= 1;
  JournalReader refused;
  EXPECT_FALSE(refused.OpenAfterCommit(other, &why));
  other = places[1].first;
  other.offset += 1 << 20;
  EXPECT_FALSE(refused.OpenAfterCommit(other, &why));
}

}  // namespace
