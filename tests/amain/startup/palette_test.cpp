// Colour patterns, print scaling, program names and visited pages.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "base/stringhash.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "startup/m4palette.h"
#include "defs/d8version.h"

TEST(Palette, PatternsToRgb) {
  struct Case {
    pattern p;
    int r, g, b;
  };
  const Case cases[] = {{0, 0, 0, 0},          {2, 0, 0, 0},           {196, 0, 0, 0},
                        {1, 65535, 65535, 65535}, {3, 49152, 49152, 49152}, {117, 49152, 49152, 49152},
                        {7, 8960, 32512, 13824}, {158, 50688, 52480, 54528}, {195, 57344, 59904, 65535}};
  for (const Case& c : cases) {
    int r = -1, g = -1, b = -1;
    SetM4RGB(c.p, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.p;
    EXPECT_EQ(g, c.g) << c.p;
    EXPECT_EQ(b, c.b) << c.p;
  }
}

TEST(Palette, ResetScalingIsUnscaled) {
  GetThreadPrintScaling() = {300, 300, 100, 100};
  ResetScaling();
  M4PrintScaling s = GetThreadPrintScaling();
  EXPECT_EQ(s.hres + s.vres + s.hscale + s.vscale, 4 * 72);
}

TEST(ProgramName, TextNumbersByProgramType) {
  hstring none, vantorel;
  vantorel.copyc("Vantorel Books");
  EXPECT_EQ(ProgramNameTextNumber(46, none), ProgramNameTextNumber(14, none));
  EXPECT_EQ(ProgramNameTextNumber(46, none), 1802);
  EXPECT_EQ(ProgramNameTextNumber(20, vantorel), 1802);
  EXPECT_EQ(ProgramNameTextNumber(20, none), 22300);
  EXPECT_EQ(ProgramNameTextNumber(63, none), 1889);
  EXPECT_EQ(ProgramNameTextNumber(5, none), 1891);
  EXPECT_EQ(ProgramNameTextNumber(42, none), 22309);
}

TEST(LinkedPages, AddressIsNormalisedAndVisitedOnce) {
  stringhash visited(nullptr);
  hstring url;
  url.copyc("http://example.test/page/?q=1#top");
  GetAllLinkedPages(url, &visited, "", "");
  EXPECT_EQ(std::string(url.data(), size_t(url.length())), "http://example.test/page/?q=1#top");
  hstring key;
  key.copyc("example.test/page");
  EXPECT_NE(visited.find_utag(key), nullptr);
  EXPECT_EQ(visited.count_buckets(), 1);
  hstring again;
  again.copyc("example.test/page");
  GetAllLinkedPages(again, &visited, "EE", "en");
  EXPECT_EQ(visited.count_buckets(), 1);
  EXPECT_EQ(std::string(again.data(), size_t(again.length())), "example.test/page?cc=EE&lc=en");
  hstring onlyLc;
  onlyLc.copyc("x");
  GetAllLinkedPages(onlyLc, &visited, "", "et");
  EXPECT_EQ(std::string(onlyLc.data(), size_t(onlyLc.length())), "x?lc=et");
}
