// Fuzz target of the pictures placed in PDF output: the input is a JPEG,
// PNG or Windows bitmap handle (told apart by its first bytes, as the
// drawing does) drawn on a page of a PDF job at its own size and fitted
// to a rectangle. Fails on a crash, a leak or a read outside the input.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/m4thread.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "output/r4media.h"
#include "values/m4val.h"
#include "fuzz_init.h"

namespace {

// The PDF each input writes: one file in a private temporary folder,
// removed with the folder at exit.
std::string g_imageFuzzFolder;

void RemoveImageFuzzOutput() {
  if (g_imageFuzzFolder.empty()) return;
  std::remove((g_imageFuzzFolder + "/image.pdf").c_str());
  rmdir(g_imageFuzzFolder.c_str());
}

const char* ImageFuzzOutputFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/tarno-image-fuzz-XXXXXX";
    if (!mkdtemp(folder)) return std::string("image.pdf");
    g_imageFuzzFolder = folder;
    std::atexit(RemoveImageFuzzOutput);
    return g_imageFuzzFolder + "/image.pdf";
  }();
  return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  SetMedia(22);
  SetThreadRepCancel(0);
  *ThreadDocState() = glDoc2Type{};
  SetPdfPresetName(ImageFuzzOutputFile());
  if (!PdfDocStartJob(0, "fuzz")) return 0;
  PdfDocStartPage("1");
  ValRect rect;
  SetM4Val(&rect.t, 100);
  SetM4Val(&rect.l, 50);
  SetM4Val(&rect.b, 300);
  SetM4Val(&rect.r, 250);
  // A copy of exactly the input's bytes, so that a read past them is seen.
  std::vector<unsigned char> copy(data, data + size);
  PrintImageToPdf(copy.data(), int32_t(copy.size()), rect, 0);
  PrintImageToPdf(copy.data(), int32_t(copy.size()), rect, 1);
  PdfDocEndPage();
  PdfEndJob();
  SetPdfPresetName("");
  return 0;
}
