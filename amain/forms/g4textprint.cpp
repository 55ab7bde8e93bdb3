#include "forms/g4textprint.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/m4codepage.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "files/m4printer.h"
#include "output/r4jobarea.h"

namespace {

thread_local const uint8_t* t_map = nullptr;
// A write to the port failed on this page: the page ends there.
thread_local bool t_writeFailed = false;

void WriteFailed(const char* device) {
  if (!t_writeFailed)
    LogCText((std::string(device) + ": writing to the port failed, the page ends here").c_str(), kVerbSilent,
             nullptr);
  t_writeFailed = true;
}

std::string ToPrinter(const std::string& text) {
  std::string t = text.size() > 255 ? text.substr(0, 255) : text;
  if (!t_map) return t;
  char out[256];
  const int n = Utf8ToCp(t.data(), int(t.size()), out, 255, t_map);
  return std::string(out, size_t(n));
}

void PrepareBuffer(PrintJobArea& job) {
  const int cells = int(job.docPageLines) * int(TextColumns(job));
  job.docPageBuffer.assign(size_t(cells > 0 ? cells : 0), ' ');
}

// The control codes of a before or after text: tokens between ",", "."
// and ";", each read as a 16-bit number; its low byte.
std::vector<unsigned char> Codes(const std::string& text) {
  std::vector<unsigned char> codes;
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    codes.push_back(static_cast<unsigned char>(int16_t(std::atoi(token.substr(0, 19).c_str())) & 0xFF));
    token.clear();
  };
  for (char c : text) {
    if (c == ',' || c == '.' || c == ';') flush();
    else token += c;
  }
  flush();
  return codes;
}

}  // namespace

void SetTextPrinterMap(const uint8_t* map) { t_map = map; }

void PCGetSequence(const unsigned char* portName, unsigned char* sequence) {
  sequence[0] = 0;
  const int n = portName[0];
  if (n < 3) return;
  int out = 0;
  for (int i = 3; i <= n; i++) {
    const unsigned char c = portName[i];
    if (c == '\\') {
      if (i < n && portName[i + 1] >= '0' && portName[i + 1] <= '9') {
        sequence[++out] = static_cast<unsigned char>(portName[i + 1] - '0');
        i++;
      }
      continue;
    }
    sequence[++out] = c;
  }
  sequence[0] = static_cast<unsigned char>(out);
}

void pcdrawstring(int x, int y, int16_t lineOffset, const std::string& given, int align, uint8_t) {
  PrintJobArea& job = ThreadPrintJob();
  const std::string text = ToPrinter(given);
  const int len = int(text.size());
  int column = int(double(x) * TextColumns(job) / 485.0);
  int row = int(lineOffset + double(y) * job.docPageLines / 748.0);
  if (align == -1) column -= len / 2;
  else if (align == 1) column -= len;
  if (column < 0) column = 0;
  if (row >= job.docPageLines) row = job.docPageLines - 1;
  if (text.empty()) return;
  if (row < 0) row = 0;
  if (column + len >= TextColumns(job)) column = TextColumns(job) - len;
  const int cells = int(job.docPageBuffer.size());
  for (int i = 0; i < len; i++) {
    const int at = column + i + row * TextColumns(job);
    if (at >= 0 && at < cells) job.docPageBuffer[size_t(at)] = static_cast<unsigned char>(text[size_t(i)]);
  }
}

void receiptprinterdrawstring(int x, int y, int16_t lineOffset, const std::string& given, int align,
                              const std::string& before, const std::string& after) {
  PrintJobArea& job = ThreadPrintJob();
  const std::string text = ToPrinter(given);
  const int len = int(text.size());
  if (job.RowCodeCounts.size() != size_t(job.docPageLines > 0 ? job.docPageLines : 0))
    job.RowCodeCounts.assign(size_t(job.docPageLines > 0 ? job.docPageLines : 0), 0);
  const int base = int(double(int16_t(x * job.ReceiptWidth)) / 485.0);
  int row = int(lineOffset + double(int16_t(y * job.docPageLines)) / (job.docPageLines * 759.0 / 66.0 - 11.0));
  if (row > job.docPageLines - 1) row = job.docPageLines - 1;
  if (row < 0) row = 0;
  if (job.RowCodeCounts.empty()) return;
  int16_t& rowCodes = job.RowCodeCounts[size_t(row)];
  int column = base + rowCodes;
  if (align == -1) column -= len / 2;
  else if (align == 1) column -= len;
  if (column < 0) column = 0;
  const int start = len - rowCodes + column < job.ReceiptWidth ? column : job.ReceiptWidth - len;
  const int cells = int(job.docPageBuffer.size());
  int n = 0;
  auto put = [&](int at, unsigned char c) {
    if (at < 0 || at >= cells) return false;
    job.docPageBuffer[size_t(at)] = c;
    return true;
  };
  for (unsigned char c : Codes(before))
    if (put(start + n + row * TextColumns(job), c)) n++, rowCodes++;
  for (int i = 0; i < len; i++) put(start + n + i + row * TextColumns(job), static_cast<unsigned char>(text[size_t(i)]));
  int m = 0;
  for (unsigned char c : Codes(after))
    if (put(start + n + len + m + row * TextColumns(job), c)) m++, rowCodes++;
}

void pcprintchar(uint8_t c) {
  if (t_writeFailed) return;
  if (M4PCPrintWrite(0, &c, 1) != 0) WriteFailed("PC printer");
}

void pcprintrow(const unsigned char* row, int16_t indent) {
  int n = row[0];
  while (n > 0 && row[n] == ' ') n--;
  if (n == 0 || t_writeFailed) return;
  std::string line(size_t(indent > 0 ? indent : 0), ' ');
  line.append(reinterpret_cast<const char*>(row + 1), size_t(n));
  // Every line is struck twice.
  const std::string twice = line + "\r" + line;
  if (M4PCPrintWrite(0, twice.data(), int32_t(twice.size())) != 0) WriteFailed("PC printer");
}

void receiptprinterchar(uint8_t c) {
  if (t_writeFailed) return;
  unsigned char p[2] = {1, c};
  if (M4ReceiptPrinterWrite(p) != 0) WriteFailed("Receipt printer");
}

bool receiptprinterrow(const unsigned char* row) {
  int n = row[0];
  while (n > 0 && row[n] == ' ') n--;
  if (n == 0 || t_writeFailed) return false;
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p + 1, row + 1, size_t(n));
  if (M4ReceiptPrinterWrite(p) != 0) {
    WriteFailed("Receipt printer");
    return false;
  }
  return true;
}

void DoSetPCOptions(int16_t pcLines, bool formFeed) {
  PrintJobArea& job = ThreadPrintJob();
  if (pcLines > 0) job.docPageLines = pcLines;
  FormFeed(job) = formFeed;
  const size_t cells = size_t(int16_t(job.docPageLines * TextColumns(job)) > 0 ? int16_t(job.docPageLines * TextColumns(job)) : 0);
  if (!job.docPageBuffer.empty() && cells > job.docPageBuffer.size()) job.docPageBuffer.resize(cells, ' ');
}

void DoSetReceiptPrinterOptions(int16_t lines) {
  PrintJobArea& job = ThreadPrintJob();
  if (lines <= 0 || lines == job.docPageLines) return;
  job.docPageLines = lines;
  const size_t cells = size_t(int16_t(job.docPageLines * TextColumns(job)) > 0 ? int16_t(job.docPageLines * TextColumns(job)) : 0);
  if (!job.docPageBuffer.empty() && cells > job.docPageBuffer.size()) job.docPageBuffer.resize(cells, ' ');
  job.RowCodeCounts.assign(size_t(lines), 0);
}

void TextPrinterStartPage(short medium, const unsigned char* port) {
  PrintJobArea& job = ThreadPrintJob();
  t_writeFailed = false;
  if (medium == 10) {
    OpenPCprinter(port);
    unsigned char sequence[256];
    PCGetSequence(port, sequence);
    if (sequence[0] != 0) pcprintchar(1);
  } else {
    unsigned char p[256];
    const size_t n = job.ReceiptPort.size() > 255 ? 255 : job.ReceiptPort.size();
    p[0] = static_cast<unsigned char>(n);
    std::memcpy(p + 1, job.ReceiptPort.data(), n);
    OpenReceiptPrinter(p, job.ReceiptBaudRate, job.ReceiptParity, job.ReceiptByteSize, job.ReceiptStopBits,
                       job.ReceiptFlowControl);
  }
  PrepareBuffer(job);
}

void TextPrinterEndPage(short medium) {
  PrintJobArea& job = ThreadPrintJob();
  const int columns = TextColumns(job) > 255 ? 255 : TextColumns(job);
  for (int r = 0; r < job.docPageLines && !t_writeFailed; r++) {
    const size_t at = size_t(r) * size_t(TextColumns(job));
    if (at + size_t(columns) > job.docPageBuffer.size()) break;
    unsigned char row[256];
    row[0] = static_cast<unsigned char>(columns);
    std::memcpy(row + 1, job.docPageBuffer.data() + at, size_t(columns));
    if (medium == 10) {
      pcprintrow(row, 0);
      pcprintchar(13);
      pcprintchar(10);
    } else if (receiptprinterrow(row)) {
      receiptprinterchar(13);
      receiptprinterchar(10);
    }
  }
  if (medium == 10 && FormFeed(job)) pcprintchar(12);
  job.docPageBuffer.clear();
  job.docPageBuffer.shrink_to_fit();
  if (medium == 10) (void)ClosePCprinter();
  else (void)CloseReceiptPrinter();
}
