#include <qrencode.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/m4dynlib.h"
#include "forms/g4docdraw.h"
#include "forms/g4style.h"
#include "values/m4val.h"

namespace {

struct QrApi {
  decltype(&::QRcode_encodeStringStructured) encodeStringStructured = nullptr;
  decltype(&::QRcode_List_free) List_free = nullptr;
};

const QrApi* Qr() {
  static QrApi api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"QRcode_encodeStringStructured", M4DynSlot(api.encodeStringStructured)},
        {"QRcode_List_free", M4DynSlot(api.List_free)},
    };
    return M4DynLoad("QRENCODE", "libqrencode.so.4", "QR codes (libqrencode)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &api : nullptr;
}

double QrDbl(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  return d;
}

// A span of the area in the page's 16-bit units: a stream's area larger
// than a page can be, or one that holds no number, is cut to that range.
int QrSpan(double d) {
  if (!(d == d)) return 0;
  return int(std::clamp(d, -32768.0, 32767.0));
}

// A quiet zone of four modules keeps neighbouring symbols apart.
constexpr int kQuiet = 4;

}  // namespace

void PrintQRCode(const std::string& text, const ValRect& area, const m4style& style) {
  const QrApi* qr = Qr();
  if (!qr || text.empty()) return;
  const int W = QrSpan(QrDbl(area.r) - QrDbl(area.l));
  const int H = QrSpan(QrDbl(area.b) - QrDbl(area.t));
  const int version = style.BarcodeVersion > 0 ? style.BarcodeVersion : 1;
  const int level = int(style.BarcodeECLevel);
  if (level < QR_ECLEVEL_L || level > QR_ECLEVEL_H) return;
  QRcode_List* list = qr->encodeStringStructured(text.c_str(), version, QRecLevel(level), QR_MODE_8, 1);
  if (!list) return;
  std::vector<QRcode*> codes;
  for (QRcode_List* e = list; e; e = e->next)
    if (e->code) codes.push_back(e->code);
  const int k = int(codes.size());
  if (k == 0) {
    qr->List_free(list);
    return;
  }
  const int n = codes[0]->width;
  int columns = 1, s = 1, cell = n;
  if (k == 1) {
    s = std::max(1, std::min(W / n, H / n));
  } else {
    // The column count that gives the largest modules.
    cell = n + kQuiet;
    int best = 0;
    for (int c = 1; c <= k; c++) {
      const int rows = (k + c - 1) / c;
      const int size = std::min(W / (c * cell), H / (rows * cell));
      if (size > best) best = size, columns = c;
    }
    s = std::max(1, best);
    if (best == 0) columns = std::max(1, W / cell);
  }
  const double top = QrDbl(area.t), left = QrDbl(area.l);
  for (int i = 0; i < k; i++) {
    const QRcode* code = codes[size_t(i)];
    const double cellTop = top + double(s) * cell * (i / columns);
    const double cellLeft = left + double(s) * cell * (i % columns);
    for (int r = 0; r < code->width; r++) {
      for (int c = 0; c < code->width; c++) {
        if (!(code->data[r * code->width + c] & 1)) continue;
        ValRect box;
        SetM4Val(&box.t, cellTop + s * r);
        SetM4Val(&box.b, cellTop + s * (r + 1));
        SetM4Val(&box.l, cellLeft + s * c);
        SetM4Val(&box.r, cellLeft + s * (c + 1));
        m4FillBox(box);
      }
    }
  }
  qr->List_free(list);
}
