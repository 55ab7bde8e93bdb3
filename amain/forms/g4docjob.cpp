#include "forms/g4docjob.h"

#include <cstring>

#include "amac/osprint.h"
#include "base/hstring.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "forms/g4textprint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"

namespace {

struct PortMedium {
  const char* port;
  short medium;
};

const PortMedium kPorts[] = {
    {"0", -15},     {"P", 1},       {"S", 6},       {"1", 10},      {"5", 10},      {"LPT1", 10},
    {"LPT2", 10},   {"LPT3", 10},   {"LPT4", 10},   {"USB", 10},    {"COM1", 10},   {"COM2", 10},
    {"COM3", 10},   {"COM4", 10},   {"COM5", 10},   {"COM6", 10},   {"COM7", 10},   {"COM8", 10},
    {"COM9", 10},   {"COM1:", 10},  {"RLPT1", 13},  {"RLPT2", 13},  {"RLPT3", 13},  {"RLPT4", 13},
    {"RUSB", 13},   {"RCOM1", 13},  {"RCOM2", 13},  {"RCOM3", 13},  {"RCOM4", 13},  {"RCOM5", 13},
    {"RCOM6", 13},  {"RCOM7", 13},  {"RCOM8", 13},  {"RCOM9", 13},  {"RCOM1:", 13}, {"F", 16},
};

void StorePort(unsigned char* field, const std::string& port) {
  const size_t n = port.size() > 255 ? 255 : port.size();
  field[0] = static_cast<unsigned char>(n);
  std::memcpy(field + 1, port.data(), n);
}

}  // namespace

bool DoDocStartJob(int16_t jobKind, const std::string& title, const std::string& givenPort,
                   const std::string& codePage, bool preview, int16_t media, bool landscape) {
  glDoc2Type& doc = *ThreadDocState();
  PrintJobArea& job = ThreadPrintJob();
  job.formFeed = true;
  std::string port = givenPort;
  if (CurrentMedia() == 16) port = "F";
  StorePort(doc.Port, port);
  for (const PortMedium& p : kPorts)
    if (port == p.port) SetMedia(p.medium);
  if (port.empty()) {
    const short m = CurrentMedia();
    if (media >= 0) SetMedia(media);
    else if (m != 22 && m != 25 && m != 27) SetMedia(1);
    if (preview) SetMedia(doc.SendPreview ? 22 : 6);
  }
  switch (CurrentMedia()) {
    case 10:
    case 13:
      job.originX = job.originY = 0;
      if (!codePage.empty()) {
        hstring name;
        name.copy_data(codePage.data(), int(codePage.size()));
        SetTextPrinterMap(FindMapFromUCH(name));
      } else {
        SetTextPrinterMap(nullptr);
      }
      if (CurrentMedia() == 13) {
        job.textLines = 250;
        job.textColumns = 100;
        job.receiptWidth = 40;
        job.rowCodeCounts.assign(250, 0);
      }
      return true;
    case 1:
      // Paper: the printer job (the user may cancel its panel).
      return PrintDocStartJob(0, title.c_str());
    case 27:
      doc.PdfTempFile = 1;
      [[fallthrough]];
    case 22:
    case 25:
      doc.Landscape = landscape ? 1 : 0;
      return PdfDocStartJob(jobKind, title.c_str());
    default:
      return true;
  }
}

void DoDocEndJob(int16_t) {
  if (PdfMedium(CurrentMedia())) PdfEndJob();
  if (CurrentMedia() == 1) PrintDocEndJob();
  SetTextPrinterMap(nullptr);
}

void DoDocStartPage(const std::string& pageName) {
  const short m = CurrentMedia();
  if (m == 10 || m == 13) TextPrinterStartPage(m, ThreadDocState()->Port);
  else if (PdfMedium(m) && !GetThreadRepCancel()) PdfDocStartPage(pageName.c_str());
  else if (m == 1 && !GetThreadRepCancel()) PrintStartPage();
}

void DoDocEndPage() {
  const short m = CurrentMedia();
  if (m == 10 || m == 13) TextPrinterEndPage(m);
  else if (PdfMedium(m)) PdfDocEndPage();
  else if (m == 1) PrintEndPage(false, true);
}
