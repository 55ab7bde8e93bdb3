// A digest of an image's pixels (FNV-1a over its rows): the same number
// from two builds means they painted the same picture.
#pragma once

#include <QImage>

#include <cstdint>

inline uint64_t PixelDigest(const QImage& image) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < image.height(); y++) {
    const uchar* line = image.constScanLine(y);
    for (qsizetype i = 0; i < qsizetype(image.width()) * 4; i++) h = (h ^ line[i]) * 1099511628211ull;
  }
  return h;
}
