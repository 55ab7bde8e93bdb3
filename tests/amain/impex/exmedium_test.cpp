// A report's export operations on the export file (medium 2, here an
// export file in memory) and on the screen text (medium 15).
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "impex/i4textout.h"
#include "output/r4exmedium.h"
#include "output/r4expfiles.h"
#include "output/r4media.h"
#include "records/m4image.h"

namespace exmedium_test {

TEST(ExportMedium, FieldsAndLineEndsOnBothMedia) {
  const short saved = CurrentMedia();
  SetMedia(kMediaExportFile);
  ExpFile* file = NewExpFile(-1);
  SelectExpFile(file);
  hstring h;
  ExM4h(h.copyc("a\tb"), nullptr);  // mode 0 drops the TAB inside
  ExM4c(std::string(300, 'x').c_str(), nullptr);
  const unsigned char p[] = "\x02" "pq";
  ExM4s(p, nullptr);
  const std::string blob(400, '\1');
  ExM4Handle(blob.data(), int(blob.size()), nullptr);  // Base64, whole
  ExM4Handle(nullptr, 0, nullptr);
  // Typed values as their text, under the same cut and escape.
  const int32_t number = -17;
  ExM42(&number, M4Long);
  hstring typed;
  typed.copyc(("c\rd" + std::string(300, 'y')).c_str());
  ExM42(&typed, M4String);
  NewLin1(nullptr);
  const std::string text = file->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(file);
  EXPECT_EQ(text.substr(0, 4), "ab\tx");
  EXPECT_EQ(text.substr(3, 256), std::string(255, 'x') + "\t");
  EXPECT_EQ(text.substr(259, 3), "pq\t");
  EXPECT_EQ(text.substr(262, 536), TBBase64Encode(blob.data(), blob.size()));
  EXPECT_EQ(text.substr(798), "\t\t-17\tcd" + std::string(252, 'y') + "\t\r");

  SetMedia(kMediaNone);
  DisposeThreadScrTxtH();
  ExM4c("one", nullptr);
  ExM4c("two", nullptr);
  NewLin1(nullptr);
  SetThreadExportBase64(false);
  ExM4Handle("\1\2", 2, nullptr);  // raw: "blocksize", the length, the bytes
  SetThreadExportBase64(true);
  M4Handle screen = GetThreadScrTxtH();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(screen), size_t(HandleSize(screen))),
            std::string("one\ttwo\t\rblocksize\t2\t\1\2\t", 24));
  DisposeThreadScrTxtH();
  SetMedia(saved);
}

}  // namespace exmedium_test
