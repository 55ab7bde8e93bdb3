#include "platform/osimages.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "platform/ostext.h"
#include "base/hstring.h"
#include "base/m4filelock.h"
#include "amac/shellviews.h"
#include "base/m4baseenv.h"
#include "startup/m4global.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4alloc.h"
#include "compiler/q4run.h"
#include "controls/w4repaint.h"

OSImageBackend gOSImageBackend;

namespace {

const uint8_t* gTable = nullptr;
size_t gTableSize = 0;
uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The table the walks read: the one installed, else the picture set the
// program loaded from its picture file (read-only once loaded).
const uint8_t* CurrentTable(size_t* size) {
  if (gTable) {
    *size = gTableSize;
    return gTable;
  }
  handle_dummy_struct* set = ProgramPictureSet();
  *size = set ? size_t(m4blocksize(set)) : 0;
  return set ? reinterpret_cast<const uint8_t*>(set) : nullptr;
}

// One cached image: the image and the pixel buffer it reads (dimmed
// copies own one); icons also keep the size of their first drawing.
struct CachedImage {
  OSImage image = nullptr;
  bool owned = false;  // made by the image back end (released by it)
  std::unique_ptr<uint8_t[]> pixels;
  int width = 0, height = 0;
};
std::unordered_map<int, CachedImage>& Images() {
  static std::unordered_map<int, CachedImage> cache;
  return cache;
}
std::unordered_map<int, CachedImage>& Icons() {
  static std::unordered_map<int, CachedImage> cache;
  return cache;
}

// Walks the table from the start, calling visit(entry) for each sound
// entry until it answers true. An entry whose length is not
// width x height x 4, or that does not end inside the table, stops the
// walk with a log line. The number of entries visited.
template <typename Visit>
int Walk(const uint8_t* table, size_t size, Visit visit) {
  int count = 0;
  size_t at = 0;
  while (table && at + 2 <= size) {
    const uint8_t* e = table + at;
    const int number = Be16(e);
    if (number == 0) break;
    if (at + 12 > size) {
      LogCText("picture table: entry header past the end of the table", kVerbSilent, nullptr);
      break;
    }
    uint32_t length = 0;
    std::memcpy(&length, e + 4, 4);
    const int width = Be16(e + 8), height = Be16(e + 10);
    if (uint64_t(length) != uint64_t(width) * uint64_t(height) * 4 || length > size - at - 12) {
      LogCText("picture table: damaged entry, the rest of the table is skipped", kVerbSilent, nullptr);
      break;
    }
    OSPictureEntry entry;
    entry.number = number;
    entry.resolution = e[3];
    entry.width = width;
    entry.height = height;
    entry.pixels = e + 12;
    entry.length = length;
    count++;
    if (visit(entry)) break;
    at += 12 + size_t(length);
  }
  return count;
}

std::unique_ptr<uint8_t[]> DimmedCopy(const OSPictureEntry& e) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[e.length]);
  OSDimPixels(e.pixels, copy.get(), e.length);
  return copy;
}

OSImage ReadPngFile(int c) {
  std::string data;
  if (!OSPictureFileData(c, &data) || !gOSImageBackend.fromData) return nullptr;
  return gOSImageBackend.fromData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void* ContentView(int wn) { return ViewForTab(wn, 0); }

bool ViewFlipped(void* view) {
  double w = 0, h = 0;
  bool flipped = false;
  return view && gOSViewHooks.viewSize && gOSViewHooks.viewSize(view, &w, &h, &flipped) && flipped;
}

bool CanDraw(void* view) { return view && gOSDrawBackend.canDraw && gOSDrawBackend.canDraw(view); }

}  // namespace

// ---- The picture table ----

void OSSetPictureTable(const uint8_t* table, size_t size) {
  // Pictures of another table are other pictures: the cached ones go.
  for (auto* cache : {&Images(), &Icons()}) {
    for (auto& [key, rec] : *cache)
      if (rec.owned && rec.image && gOSImageBackend.release) gOSImageBackend.release(rec.image);
    cache->clear();
  }
  gTable = table;
  gTableSize = table ? size : 0;
}

bool OSFindPicture(int number, int resolution, OSPictureEntry* out) {
  bool found = false;
  size_t size = 0;
  const uint8_t* table = CurrentTable(&size);
  Walk(table, size, [&](const OSPictureEntry& e) {
    if (e.number == number && (e.resolution & 0xFF) == resolution) {
      if (out) *out = e;
      found = true;
    }
    return found;
  });
  return found;
}

int OSWalkPictureTable(const uint8_t* table, size_t size) {
  return Walk(table, size, [](const OSPictureEntry&) { return false; });
}

void OSDimPixels(const uint8_t* in, uint8_t* out, size_t length) {
  for (size_t i = 0; i + 3 < length; i += 4) {
    out[i] = in[i];
    for (int k = 1; k < 4; k++) out[i + k] = uint8_t(in[i + k] / 2 + in[i + k] / 4);
  }
}

int OSFoldPictureNumber(int n) { return n >= 701 && n <= 709 ? 701 : n; }

bool OSPictureFileData(int number, std::string* data) {
  std::string path = OSGetResourceFolder();
  if (path.empty() || path.back() != '/') path += '/';
  path += "icons/" + std::to_string(number) + ".png";
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !data->empty();
}

// ---- Images ----

// One resource folder for the whole program: the files layer's.
std::string OSGetResourceFolder() {
  hstring folder;
  OSGetResourceFolder(folder);
  return folder.length() > 0 ? std::string(folder.data(), size_t(folder.length())) : std::string();
}
void OSSetResourceFolder(const std::string& folder) {
  hstring h;
  h.cat_data(folder.data(), int(folder.size()));
  OSSetResourceFolder(h);
}

OSImage gCompLogo = nullptr;

void OSLoadCompanyLogo() {
  if (gCompLogo) return;
  hstring folder;
  GetAppFolder(folder);
  std::string path(folder.data() ? folder.data() : "", size_t(folder.length()));
  if (!path.empty() && path.back() != '/') path += '/';
  std::ifstream in(path + "companylogo.png", std::ios::binary);
  if (!in) return;
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that is not a valid image is not used.
  if (!data.empty()) gCompLogo = DataToNSImage(data.data(), data.size(), -1, -1, kImagePNG);
}

OSImage GetNSImage(int16_t n, bool dimmed, bool doubleRes) {
  const int c = OSFoldPictureNumber(n);
  const int key = dimmed ? c + 50000 : c;
  auto& cache = Images();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.image;
  CachedImage rec;
  rec.image = ReadPngFile(c);
  if (!rec.image && c == 0) rec.image = gOSImageBackend.empty ? gOSImageBackend.empty() : nullptr;
  if (!rec.image && c != 0) {
    OSPictureEntry e;
    bool found = OSFindPicture(c, doubleRes ? 1 : 0, &e);
    bool asDouble = doubleRes && found;
    if (!found && doubleRes) found = OSFindPicture(c, 0, &e);
    if (found) {
      const uint8_t* pixels = e.pixels;
      if (dimmed) {
        rec.pixels = DimmedCopy(e);
        pixels = rec.pixels.get();
      }
      rec.width = e.width;
      rec.height = e.height;
      if (gOSImageBackend.fromPixels) {
        rec.image = gOSImageBackend.fromPixels(pixels, e.width, e.height);
        if (asDouble && rec.image && gOSImageBackend.halved) {
          OSImage full = rec.image;
          rec.image = gOSImageBackend.halved(full);
          if (rec.image != full && gOSImageBackend.release) gOSImageBackend.release(full);
        }
      }
    } else if (gOSImageBackend.placeholder) {
      rec.image = gOSImageBackend.placeholder(c);
    }
  }
  OSImage image = rec.image;
  rec.owned = image != nullptr;
  cache.emplace(key, std::move(rec));
  return image;
}

OSImage GetNSImage(int16_t n, bool dimmed) { return GetNSImage(n, dimmed, false); }

bool DrawM4Pix3(int wn, int16_t n, int h, int v, int maxWidth, int maxHeight, double fraction, bool dimmed,
                bool limit, bool erase, const M4Rect*) {
  if (OSDrawRecording()) {
    OSDrawCall call;
    call.kind = "DrawM4Pix";
    call.wn = wn;
    call.tile = GetThreadgTn();
    call.points = {h, v, maxWidth, maxHeight};
    call.value = n;
    call.flags = (dimmed ? 1 : 0) | (limit ? 2 : 0) | (erase ? 4 : 0);
    OSDrawRecord(call);
  }
  const int key = dimmed ? n + 50000 : n;
  auto& cache = Icons();
  auto it = cache.find(key);
  if (it == cache.end()) {
    CachedImage rec;
    OSPictureEntry e;
    if (OSFindPicture(n, 0, &e)) {
      const uint8_t* pixels = e.pixels;
      if (dimmed) {
        rec.pixels = DimmedCopy(e);
        pixels = rec.pixels.get();
      }
      if (limit) {
        rec.width = maxWidth > 0 ? std::min(maxWidth, e.width) : e.width;
        rec.height = maxWidth > 0 ? std::min(maxHeight, e.height) : e.height;
      } else {
        rec.width = maxWidth;
        rec.height = maxHeight;
      }
      // Without a desktop side the entry alone says the picture exists.
      rec.owned = gOSImageBackend.fromPixels != nullptr;
      rec.image = rec.owned ? gOSImageBackend.fromPixels(pixels, e.width, e.height)
                            : reinterpret_cast<OSImage>(const_cast<uint8_t*>(pixels));
    }
    it = cache.emplace(key, std::move(rec)).first;
  }
  const CachedImage& rec = it->second;
  if (!rec.image) return false;
  const M4Rect core{int16_t(v - 1), int16_t(h), int16_t(v + rec.height - 1), int16_t(h + rec.width)};
  void* view = ContentView(wn);
  OSRectF f;
  M4WindowRectToNSRect(wn, core, &f, ViewFlipped(view));
  f.width = rec.width;
  f.height = rec.height;
  if (erase && !IsPainting(wn)) OSM4FillBgRect(wn, core);
  if (CanDraw(view) && gOSImageBackend.draw) gOSImageBackend.draw(view, rec.image, f, fraction);
  return true;
}

bool DrawM4Pix(int wn, int16_t n, int h, int v) { return DrawM4Pix3(wn, n, h, v, 0, 0, 1.0, false, true, true); }

void OSPlotIcon(int wn, int n, int h, int v, bool erase) {
  OSDrawScope inner;
  n = OSFoldPictureNumber(n);
  // The 32 x 32 icon rectangle centred on (h, v).
  const int left = h - 16, top = v - 16;
  if (DrawM4Pix3(wn, int16_t(n), left, top, 36, 36, 1.0, false, true, erase)) return;
  // A picture the set lacks: the program's own drawing of it, else its
  // number.
  if (const OSStandInPicture* own = OSStandInPictureOf(n)) {
    const int x = h - own->width / 2, y = v - own->height / 2;
    if (erase && !IsPainting(wn))
      OSM4FillBgRect(wn, M4Rect{int16_t(y), int16_t(x), int16_t(y + own->height), int16_t(x + own->width)});
    (void)OSDrawStandInPicture(n, x, y);
    return;
  }
  const std::string text = std::to_string(n);
  const int w = CocoaStringM4Width(text, OSFontOf(kFontSystemSmall));
  unsigned char p[16];
  p[0] = uint8_t(text.size());
  std::memcpy(p + 1, text.data(), text.size());
  DrawM4String(wn, h - w / 2 - 1, v + 2, p);
}

void OSPlotIconCaption(int wn, int n, int h, int v, const std::string& caption, bool highlight) {
  OSDrawScope inner;
  if (caption.empty()) return OSPlotIcon(wn, n, h, v, true);
  const M4Rect box{int16_t(v + 15), int16_t(h - 39), int16_t(v + 43), int16_t(h + 39)};
  if (highlight) FillM4Rect(box, 16);
  OSPlotIcon(wn, n, h, v, true);
  DrawM4LabelStringRect(wn, caption.c_str(), -1, 0, box);
}

void R3PlotIconLabel(int wn, int h, int v, const char* text, bool flag) {
  // Draws nothing; the call is reported.
  if (!OSDrawRecording()) return;
  OSDrawCall call;
  call.kind = "R3PlotIconLabel";
  call.wn = wn;
  call.tile = GetThreadgTn();
  call.points = {h, v};
  call.text = text ? text : "";
  call.flags = flag ? 1 : 0;
  OSDrawRecord(call);
}

void OSPlotApplicationIcon(int wn, int16_t h, int16_t v, bool erase) {
  OSImage icon = gOSImageBackend.applicationIcon ? gOSImageBackend.applicationIcon() : nullptr;
  if (!icon) return;
  const M4Rect core{int16_t(v - 16), int16_t(h - 16), int16_t(v + 16), int16_t(h + 16)};
  void* view = ContentView(wn);
  OSRectF f;
  M4WindowRectToNSRect(wn, core, &f, ViewFlipped(view));
  if (erase && !IsPainting(wn)) OSM4FillBgRect(wn, core);
  if (CanDraw(view) && gOSImageBackend.draw) gOSImageBackend.draw(view, icon, f, 1.0);
}

// The picture's rectangle in the view by the scaling mode (the image of
// size sw x sh into the converted rectangle r of the core rectangle c).
OSRectF OSScaledImageRect(const M4Rect& c, OSRectF r, double sw, double sh, bool centre, int mode) {
  const double coreHeight = c.bottom - c.top;
  if (mode == kScaleFill) {
    r.y += coreHeight - r.height + 1;
  } else if (mode == kScaleFit) {
    const double k = std::max(r.width > 0 ? sw / r.width : 0, r.height > 0 ? sh / r.height : 0);
    if (k > 0) {
      r.width = sw / k;
      r.height = sh / k;
    }
    r.y += coreHeight - r.height + 1;
  } else if (mode == kScaleNatural) {
    r.y = r.y + r.height - sh;
    r.width = sw;
    r.height = sh;
  }
  if (centre) r.x = r.x + int((c.right - c.left) / 2) - r.width / 2;
  return r;
}

void OSDisplayImageInRect2(int wn, const uint8_t* data, size_t size, const M4Rect& r, bool centre, int mode) {
  if (OSDrawRecording()) {
    OSDrawCall call;
    call.kind = "OSDisplayImageInRect";
    call.wn = wn;
    call.tile = GetThreadgTn();
    call.points = {r.top, r.left, r.bottom, r.right};
    call.value = mode;
    call.flags = centre ? 1 : 0;
    OSDrawRecord(call);
  }
  OSDrawScope inner;
  OSImage image = data && size && gOSImageBackend.fromData ? gOSImageBackend.fromData(data, size) : nullptr;
  if (!image) return;
  double sw = 0, sh = 0;
  if (gOSImageBackend.size) gOSImageBackend.size(image, &sw, &sh);
  void* view = wn > 0 ? ContentView(wn) : ViewForTab(wn, GetThreadgTn());
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, ViewFlipped(view));
  f = OSScaledImageRect(r, f, sw, sh, centre, mode);
  if (CanDraw(view) && gOSImageBackend.draw) gOSImageBackend.draw(view, image, f, 1.0);
  if (gOSImageBackend.release) gOSImageBackend.release(image);
  // The picture-frame switch ("EnabRepPicFrame") frames shown pictures.
  if (ggp && ggp->sw.repPicFrame) FrameM4Rect(r, 0.0, false);
}

void OSDisplayImageInRect(int wn, const uint8_t* data, size_t size, const M4Rect& r, int mode) {
  OSDisplayImageInRect2(wn, data, size, r, false, mode);
}

OSImage DataToNSImage(const uint8_t* data, size_t size, int width, int height, int kind) {
  if (!data) return nullptr;
  // Kind 1 without a size is a picture file's bytes, not raw pixels: an
  // attached ".BMP" comes as kind 1 with no width or height and is read as
  // the file it is.
  if (kind == kImageRaw && (width < 1 || height < 1))
    return gOSImageBackend.fromData ? gOSImageBackend.fromData(data, size) : nullptr;
  if (kind == kImageRaw) {
    // The handle must hold every pixel it claims.
    if (uint64_t(width) * uint64_t(height) * 4 > size) return nullptr;
    return gOSImageBackend.fromPixels ? gOSImageBackend.fromPixels(data, width, height) : nullptr;
  }
  if (kind == kImageJPEG || kind == kImagePNG)
    return gOSImageBackend.fromData ? gOSImageBackend.fromData(data, size) : nullptr;
  return nullptr;
}

OSImage GetDropDownImage(int16_t n, bool) {
  if (n == 0) return nullptr;
  OSPictureEntry e;
  const int c = OSFoldPictureNumber(n);
  // A missing picture answers none here, not the numbered placeholder.
  std::string path = OSGetResourceFolder();
  if (!OSFindPicture(c, 0, &e) && !OSFindPicture(c, 1, &e)) {
    if (path.empty() || path.back() != '/') path += '/';
    std::ifstream in(path + "icons/" + std::to_string(c) + ".png");
    if (!in) return nullptr;
  }
  return GetNSImage(n, false, false);
}
