// A document printed to the screen on the desktop: the preview window
// draws the invoice's page, its EAN-13 and QR code scan from the window's
// pixels to what the document routine set, and its EPS picture shows
// rendered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "amac/xvfbdisplay.h"
#include "amain/forms/formfolder.h"
#include "testenv.h"

namespace {

// The window's pixels as a binary PPM file.
bool WritePpm(const WindowPixels& shown, const std::string& path) {
  if (shown.width <= 0 || shown.height <= 0 || shown.rgb.size() < size_t(shown.width) * size_t(shown.height) * 3)
    return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", shown.width, shown.height);
  const bool written = std::fwrite(shown.rgb.data(), 1, shown.rgb.size(), f) == shown.rgb.size();
  return std::fclose(f) == 0 && written;
}

// The pixels of the pure blue the invoice's EPS picture is filled with.
size_t BluePixels(const WindowPixels& shown) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < shown.rgb.size(); i += 3)
    if (shown.rgb[i] < 40 && shown.rgb[i + 1] < 40 && shown.rgb[i + 2] > 215) n++;
  return n;
}

TEST(DocumentPreview, AnInvoicesBarCodesScanFromItsPreviewWindow) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  XvfbDisplay x;
  if (!x.StartForTest("1024x1000x24")) return;
  TempFolder dir;
  formfolder::WriteFormFolder(dir.path());
  // The form's picture row: an EPS picture of 96 x 48 points, blue.
  ASSERT_EQ(mkdir(dir.file("Pictures").c_str(), 0700), 0);
  WriteFile(dir.file("Pictures/logo.eps"),
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 96 48\n0 0 1 setrgbcolor 0 0 96 48 rectfill\n");
  // A first run stores the forms (and prints the invoice to a PDF).
  const RunResult stored = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice",
                                                 "--qslparameters", "3", "inv.pdf", "30", "Invoice"});
  ASSERT_EQ(stored.status, 0) << stored.err << ReadWholeFile(dir.file("tarno.log"));
  TarnoProcess tarno(dir.path(),
                     {"--workdir", dir.path(), "--autoqsl", "PreviewAndWait", "--qslparameters", "2", "30", "Invoice"},
                     x.Env(dir.path()));
  const std::string window = x.Window(tarno.Pid(), "Preview$", 90);
  ASSERT_FALSE(window.empty()) << tarno.Err() << ReadWholeFile(dir.file("tarno.log"));
  // Looked at until both codes scan (the window paints once it shows).
  const std::string picture = dir.file("preview.ppm");
  std::string scanned;
  size_t blue = 0;
  for (int looks = 0; looks < 300; looks++) {
    const WindowPixels shown = ReadWindowPixels(x.Name(), window);
    if (!WritePpm(shown, picture)) continue;
    blue = BluePixels(shown);
    scanned = CommandOutput("zbarimg --raw -q " + picture + " 2>/dev/null");
    if (scanned.find("4006381333931\n") != std::string::npos && scanned.find("INV-7 ACME Ltd\n") != std::string::npos &&
        blue > 2000)
      break;
  }
  EXPECT_NE(scanned.find("4006381333931\n"), std::string::npos) << scanned;
  EXPECT_NE(scanned.find("INV-7 ACME Ltd\n"), std::string::npos) << scanned;
  // 96 x 48 points, less what the window may cut off.
  EXPECT_GT(blue, 2000u) << ReadWholeFile(dir.file("tarno.log"));
  tarno.Stop(SIGTERM);
}

}  // namespace
