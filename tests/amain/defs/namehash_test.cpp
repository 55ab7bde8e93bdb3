// The dictionary's name hash: names of one shape spread over the buckets,
// and a name finds its bucket whatever its case.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "defs/d8dict.h"

namespace {

TEST(NameHash, SimilarNamesSpreadOverTheBuckets) {
  // Register names of one length and alphabet: a byte sum gives these only
  // a few dozen distinct buckets.
  std::set<const void*> buckets;
  for (int i = 0; i < 300; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "Reg%03dVc", i);
    buckets.insert(RegisterBucket(name));
  }
  EXPECT_GE(buckets.size(), 220u);
}

TEST(NameHash, CaseDoesNotChangeTheBucket) {
  const char* pairs[][2] = {{"InvVc", "INVVC"}, {"customer_vc", "CUSTOMER_VC"}, {"Mixed9Case", "mIXED9cASE"}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(RegisterBucket(pair[0]), RegisterBucket(pair[1])) << pair[0];
    EXPECT_EQ(BlockBucket(pair[0]), BlockBucket(pair[1])) << pair[0];
  }
}

}  // namespace
