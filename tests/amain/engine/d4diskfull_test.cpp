// A transaction whose writes find the disk full (the file-size limit at the
// file's size, SIGXFSZ ignored, as a full disk refuses them): it is given
// up at its end, the file is cut back to the last commit, what was
// committed before is there, and the database goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "d4jfixture.h"
#include "engine/d4check.h"
#include "engine/d4open.h"

namespace {

class DiskFull : public JTest {
 protected:
  off_t Size() {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_size;
  }
};

TEST_F(DiskFull, ATransactionTheDiskCannotHoldIsGivenUpAndTheFileCutBack) {
  struct Case {
    const char* name;
    int64_t cacheBytes;  // small: dirty sectors are written while the hold goes on
    bool journaled;
  };
  const Case cases[] = {
      {"at the commit", 4'000'000, false},
      {"while the hold goes on", 200'000, false},
      {"in the journal", 4'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file for each case.
    if (open) Close();
    unlink(path.c_str());
    CreateWithCache(c.cacheBytes, kCacheClock);
    if (c.journaled) {
      StartJournaling();
      ASSERT_TRUE(JournalIsOpen());
    }
    std::vector<int32_t> kept;
    D4DiskHold();
    for (int i = 0; i < 5; i++)
      kept.push_back(c.journaled ? StoreJ(Pattern(900, uint32_t(i))) : Store(Pattern(900, uint32_t(i))));
    D4DiskFlush();
    const off_t before = Size();
    const D4DiskFullWatch watch;

    std::vector<int32_t> lost;
    {
      const FileSizeLimit limit(before);
      ASSERT_TRUE(limit.ok());
      D4DiskHold();
      for (int i = 0; i < 400; i++) {
        const std::vector<uint8_t> data = Pattern(3000, uint32_t(100 + i));
        lost.push_back(c.journaled ? StoreJ(data) : Store(data));
      }
      D4DiskFlush();
    }

    EXPECT_TRUE(watch.Full());
    EXPECT_EQ(V()->holdCnt, 0);
    EXPECT_FALSE(D4E().damaged);
    EXPECT_EQ(Size(), before);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Read(kept[size_t(i)]), Pattern(900, uint32_t(i))) << i;
    EXPECT_TRUE(Read(lost.back()).empty());

    // The next transaction commits, and a fresh open finds it.
    D4DiskHold();
    const int32_t next = c.journaled ? StoreJ(Pattern(700, 7)) : Store(Pattern(700, 7));
    D4DiskFlush();
    Reopen();
    EXPECT_EQ(Read(next), Pattern(700, 7));
    EXPECT_EQ(Read(kept.front()), Pattern(900, 0));
    Close();
    const D4CheckResult check = D4CheckDatabase(path.c_str());
    EXPECT_TRUE(check.ok()) << (check.errors.empty() ? std::string("not opened") : check.errors.front());
    JournalClose();
  }
}

}  // namespace
