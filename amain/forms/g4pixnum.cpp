#include "forms/g4pixnum.h"

#include <zlib.h>

#include <mutex>
#include <set>
#include <vector>

#include "platform/osimages.h"
#include "files/f4log.h"

namespace {

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& body) {
  PutBe32(out, uint32_t(body.size()));
  const std::string typed = std::string(type, 4) + body;
  out += typed;
  PutBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// The width and height of a PNG's header; false when it has none.
bool PngSize(const std::string& png, int* width, int* height) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return false;
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 32767 || h > 32767) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

// A number missing from both sources, logged the first time only.
void LogMissing(int16_t n) {
  static std::mutex mutex;
  static std::set<int16_t> logged;
  std::lock_guard<std::mutex> lock(mutex);
  if (!logged.insert(n).second) return;
  LogCText(("Picture " + std::to_string(n) + " is not in the picture table: not drawn").c_str(), kVerbSilent,
           nullptr);
}

}  // namespace

std::string PngOfPixels(const uint8_t* argb, size_t size, int width, int height) {
  if (!argb || width < 1 || height < 1 || width > 32767 || height > 32767) return std::string();
  const size_t row = size_t(width) * 4;
  if (size / row < size_t(height)) return std::string();
  // Each row: filter 0, then red, green, blue, alpha.
  std::vector<Bytef> raw;
  raw.reserve((row + 1) * size_t(height));
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    const uint8_t* p = argb + size_t(y) * row;
    for (int x = 0; x < width; x++, p += 4) raw.insert(raw.end(), {p[1], p[2], p[3], p[0]});
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<Bytef> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return std::string();
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBe32(header, uint32_t(width));
  PutBe32(header, uint32_t(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size_t(packedSize)));
  Chunk(png, "IEND", std::string());
  return png;
}

bool NumberedPicturePng(int16_t n, std::string* png, int* width, int* height) {
  if (n != 0 && OSPictureFileData(n, png) && PngSize(*png, width, height)) return true;
  OSPictureEntry e;
  const bool normal = n != 0 && OSFindPicture(n, 0, &e);
  if (normal || (n != 0 && OSFindPicture(n, 1, &e))) {
    *png = PngOfPixels(e.pixels, e.length, e.width, e.height);
    if (!png->empty()) {
      *width = normal ? e.width : (e.width + 1) / 2;
      *height = normal ? e.height : (e.height + 1) / 2;
      return true;
    }
  }
  png->clear();
  LogMissing(n);
  return false;
}
