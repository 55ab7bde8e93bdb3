// A document printed to the screen on the desktop: the preview window
// draws the invoice's page, and its EAN-13 and QR code scan from the
// window's pixels to what the document routine set.
#include <gtest/gtest.h>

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

TEST(DocumentPreview, AnInvoicesBarCodesScanFromItsPreviewWindow) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  if (!XvfbDisplay::Available()) {
    if (std::getenv("CI")) FAIL() << "Xvfb or xdotool is not installed (scripts/packages.txt lists them)";
    GTEST_SKIP() << "Xvfb or xdotool not installed";
  }
  XvfbDisplay x;
  ASSERT_TRUE(x.Start("1024x1000x24"));
  TempFolder dir;
  formfolder::WriteFormFolder(dir.path());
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
  for (int looks = 0; looks < 300; looks++) {
    if (!WritePpm(ReadWindowPixels(x.Name(), window), picture)) continue;
    scanned = CommandOutput("zbarimg --raw -q " + picture + " 2>/dev/null");
    if (scanned.find("4006381333931\n") != std::string::npos && scanned.find("INV-7 ACME Ltd\n") != std::string::npos)
      break;
  }
  EXPECT_NE(scanned.find("4006381333931\n"), std::string::npos) << scanned;
  EXPECT_NE(scanned.find("INV-7 ACME Ltd\n"), std::string::npos) << scanned;
  tarno.Stop(SIGTERM);
}

}  // namespace
