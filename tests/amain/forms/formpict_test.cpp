// Picture files named by form rows: only below the data folder's picture
// and attachment folders.
#include <gtest/gtest.h>

#include "forms/g4formpict.h"

namespace {

TEST(FormPictures, NamesStayInThePictureFolders) {
  struct Case {
    const char* name;
    bool allowed;
  } const cases[] = {
      {"Pictures/logo.png", true},    {"Attach/12/scan.jpg", true},  {"logo.png", false},
      {"/etc/passwd", false},         {"Pictures/../x.png", false}, {"Attach/..", false},
      {"Pictures\\..\\x.png", false}, {"", false},                  {"Pictures/a..b.png", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FormPictureNameAllowed(c.name), c.allowed) << c.name;
}

}  // namespace
