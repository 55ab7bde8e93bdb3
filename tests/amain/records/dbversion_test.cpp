// The version check after the open, called directly: the engine refuses
// other versions at the open unless told to accept any, so the upgrade and
// the stop for newer files are reached only this way.
#include <gtest/gtest.h>

#include "dbfixture.h"
#include "engine/d4format.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "records/m4localdb.h"

namespace {

using namespace dbfixture;

class DBVersionTest : public DbTest {};

TEST_F(DBVersionTest, OlderFilesAreUpgradedNewerOnesStop) {
  EXPECT_EQ(CheckDatabaseVersion(kDBVerNr), DBVersionCheck::kCurrent);
  for (int32_t older : {6013, 6014, kDBVerNr - 1}) {
    D4SetHdr32(D4E().MasterDVp, kHdrVersion, uint32_t(older));
    EXPECT_EQ(CheckDatabaseVersion(older), DBVersionCheck::kUpgraded) << older;
    EXPECT_EQ(int32_t(D4Hdr32(D4E().MasterDVp, kHdrVersion)), kDBVerNr) << older;
  }
  EXPECT_EQ(CheckDatabaseVersion(kDBVerNr + 1, false), DBVersionCheck::kNewer);
  EXPECT_DEATH((void)CheckDatabaseVersion(kDBVerNr + 1), "newer version than the exefile");
}

TEST(HQSort, SortsByteOrderWithRepeats) {
  std::vector<hstring> names;
  for (const char* text : {"TB123457.TXT", "TB000001.TXT", "TB123456.TXT", "TB123457.TXT", "A", "tb999999.TXT"}) {
    hstring h;
    h.copyc(text);
    names.push_back(h);
  }
  hqsort(names, 0, int(names.size()) - 1, compare_element);
  std::string joined;
  for (const hstring& h : names) joined += std::string(h.data(), size_t(h.length())) + " ";
  EXPECT_EQ(joined, "A TB000001.TXT TB123456.TXT TB123457.TXT TB123457.TXT tb999999.TXT ");
}

}  // namespace
