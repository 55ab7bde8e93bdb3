#include "output/r4screenlines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ostext.h"
#include "base/hstring.h"
#include "base/m4fatal.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "forms/g4docmarks.h"
#include "forms/g4style.h"
#include "impex/i4textout.h"
#include "links/l4chatreqs.h"
#include "output/r4jobarea.h"
#include "output/r4styles.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"

namespace {

// One window's rows, kept under the window's opening serial: a window
// number opened again starts empty.
struct ScreenRowStore {
  uint32_t serial = 0;
  std::vector<ScreenRepRow> rows;
  std::vector<std::pair<int32_t, int32_t>> index;
  int32_t contentHeight = 0;
  int32_t nextChatLine = 0;
};

std::map<int, ScreenRowStore> g_rowStores;  // main thread only

bool RowWindowValid(int wn) { return wn >= 1 && wn <= 100 && WindowDesc(wn) && WindowDesc(wn)->wclass[0]; }

// The store of an open window (made at its first use); null otherwise.
ScreenRowStore* RowStore(int wn) {
  if (!RowWindowValid(wn)) return nullptr;
  ScreenRowStore& s = g_rowStores[wn];
  const uint32_t serial = WindowDesc(wn)->serial;
  if (s.serial != serial) {
    s = ScreenRowStore{};
    s.serial = serial;
  }
  return &s;
}

const ScreenRowStore* FoundRowStore(int wn) {
  if (!RowWindowValid(wn)) return nullptr;
  auto it = g_rowStores.find(wn);
  if (it == g_rowStores.end() || it->second.serial != WindowDesc(wn)->serial) return nullptr;
  return &it->second;
}

// The text's width in the current report font (its first 255 bytes, as
// drawn), measured by the platform's text layer.
int16_t RowTextWidth(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  unsigned char p[256];
  p[0] = uint8_t(n);
  std::memcpy(p + 1, text.data(), n);
  return int16_t(std::clamp(int(StringM4ReportWidth(p)), 0, 32767));
}

}  // namespace

void ScreenWrite(int wn, const ScreenRowArgs& a) {
  const m4style* style = InternStyle(a.style);
  ScreenRowStore* store = RowStore(wn);
  if (!store) return;
  int16_t column = a.column, column2 = a.column2;
  if (column2 > 0) {
    const int16_t low = std::min(column, column2), high = std::max(column, column2);
    column = a.right ? high : low;
    column2 = high;
  }
  const int64_t used = int64_t(store->rows.size()) * int64_t(sizeof(ScreenRepRow));
  const int64_t allocated = (used + 4095) / 4096 * 4096;
  if (used + int64_t(sizeof(ScreenRepRow)) > allocated && allocated + 4096 > kScreenRowStoreMax) {
    hstring text;
    HSetStr(text, 21050);
    M4Trace(std::string(text.data() ? text.data() : "", size_t(text.length())).c_str());
    SetRepCancel("ScreenWrite(): (hsz + 4096)>kMaxLinearMemory");
    return;
  }
  ScreenRepRow row;
  row.displayLine = row.writtenLine = a.line;
  row.column = column;
  row.column2 = column2;
  row.style = style;
  row.kind = a.kind;
  row.action = a.action ? std::string(a.action).substr(0, kScreenRowActionMax) : std::string();
  row.pattern = a.pattern;
  row.actionArg = a.actionArg;
  row.right = a.right;
  row.overstrike = a.overstrike;
  row.wrap = a.wrap;
  row.fixed = a.fixed;
  row.rowHeight = ThreadPrintJob().rowHeight;
  row.image = a.image;
  row.imageWidth = a.imageWidth;
  row.imageHeight = a.imageHeight;
  row.mirror = a.mirror;
  row.text = a.text.size() > 255 ? a.text.substr(0, 255) : a.text;
  store->rows.push_back(std::move(row));
}

void StartScreenPrint(int wn) {
  if (ScreenRowStore* s = RowStore(wn)) {
    s->rows.clear();
    s->rows.shrink_to_fit();
    s->index.clear();
    s->contentHeight = 0;
  }
}

void DisposeRepImages(int wn) {
  auto it = g_rowStores.find(wn);
  if (it == g_rowStores.end()) return;
  for (ScreenRepRow& r : it->second.rows) {
    r.image.clear();
    r.text.clear();
    r.actionArg.clear();
  }
}

int32_t ScreenColumnPosition(int wn, int16_t column) {
  const WindDesc* d = RowWindowValid(wn) ? WindowDesc(wn) : nullptr;
  if (!d) return column;
  const bool inTable = column >= 0 && column <= 10;
  int32_t pos = inTable && d->cra[0] != -1 ? d->cra[column] : column;
  if (pos == 1) pos = 480;
  if (d->mirrored) {
    if (inTable && d->craMirr[0] != -1 && d->craMirr[column] != -1) pos = d->craMirr[column];
    pos = pos == 1 ? 0 : 480 - pos;
  }
  return pos;
}

int32_t WinScaleCol(int wn, int32_t x) {
  const WindDesc* d = RowWindowValid(wn) ? WindowDesc(wn) : nullptr;
  if (!d || d->cra[10] == 0 || d->cra[1] == 0 || d->cra[10] == d->cra[1]) return x;
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image) return x;
  record rc(reg, image, nullptr);
  const bool scaling = rc.field_offset("Scaling") >= 0 && rc.get_integer("Scaling") != 0;
  rc.abandon();
  return scaling ? x * d->cra[10] / d->cra[1] : x;
}

int32_t ScreenPositionPixel(int wn, int32_t position, int32_t left) {
  if (position == -1) return -1;
  const bool rtl = RowWindowValid(wn) && WindowDesc(wn)->mirrored != 0;
  return WinScaleCol(wn, position + left) + 10 + (rtl ? 16 : 0);
}

int32_t ScreenColumnPixel(int wn, int16_t column, int32_t left) {
  return ScreenPositionPixel(wn, ScreenColumnPosition(wn, column), left);
}

int32_t ScreenCutSpan(int wn, int16_t column, int16_t column2, bool wrap) {
  if (!wrap || column2 >= -1) return -1;
  const int32_t from = ScreenColumnPixel(wn, column, 0), to = ScreenColumnPixel(wn, int16_t(-column2), 0);
  if (from == -1 || to == -1) return -1;
  return std::abs(to - from);
}

void SetRepWinMaxCol(int wn, int value) {
  if (!RowWindowValid(wn)) return;
  WindDesc* d = WindowDesc(wn);
  d->cra[10] = int16_t(value);
  d->craMirr[10] = int16_t(value);
}

void RedoRowbreak(int wn) {
  ScreenRowStore* s = const_cast<ScreenRowStore*>(FoundRowStore(wn));
  if (!s) return;
  const bool rtl = WindowDesc(wn)->mirrored != 0;
  // Widths are those of the plain screen report font, also for styled rows.
  SetReportFont(wn, 0, false);
  s->index.clear();
  int32_t prevWritten = -1, current = 0, lastIndexed = -1;
  int16_t prevRight = -1;
  int32_t lastLeft = 0, lastRight = 0;
  for (size_t i = 0; i < s->rows.size(); i++) {
    ScreenRepRow& r = s->rows[i];
    if (r.kind == kScreenRowImage) continue;
    if (r.kind == kScreenRowText && r.writtenLine < 0) {
      // A header row keeps its place.
      if (r.displayLine != lastIndexed) {
        s->index.emplace_back(r.displayLine, int32_t(i));
        lastIndexed = r.displayLine;
      }
      continue;
    }
    if (r.kind == kScreenRowText) {
      if (r.width == -1) r.width = RowTextWidth(r.text);
      const int32_t x = ScreenColumnPixel(wn, r.column, 0);
      if (x == -1) continue;
      // A text cut at its second column ends there at the latest.
      const int32_t span = ScreenCutSpan(wn, r.column, r.column2, r.wrap);
      const int32_t shown = span >= 0 && r.width > span ? span : r.width;
      lastLeft = r.right ? x - shown : x;
      lastRight = r.right ? x : x + shown;
    }
    if (r.writtenLine != prevWritten) {
      r.displayLine = prevWritten == -1 ? r.writtenLine : r.writtenLine + (current - prevWritten);
    } else {
      const bool overlaps = rtl ? int16_t(lastLeft) > prevRight : int16_t(lastLeft) < prevRight;
      r.displayLine = overlaps ? current + r.rowHeight : current;
    }
    prevWritten = r.writtenLine;
    current = r.displayLine;
    prevRight = int16_t(rtl ? lastLeft : lastRight);
    if (r.displayLine != lastIndexed) {
      s->index.emplace_back(r.displayLine, int32_t(i));
      lastIndexed = r.displayLine;
    }
  }
  s->contentHeight = current;
}

const std::vector<ScreenRepRow>& ScreenRepRows(int wn) {
  static const std::vector<ScreenRepRow> none;
  const ScreenRowStore* s = FoundRowStore(wn);
  return s ? s->rows : none;
}

const std::vector<std::pair<int32_t, int32_t>>& ScreenRepLineIndex(int wn) {
  static const std::vector<std::pair<int32_t, int32_t>> none;
  const ScreenRowStore* s = FoundRowStore(wn);
  return s ? s->index : none;
}

int32_t ScreenRepContentHeight(int wn) {
  const ScreenRowStore* s = FoundRowStore(wn);
  return s ? s->contentHeight : 0;
}

std::vector<std::string> ScreenReportLines(int wn) {
  std::vector<std::string> lines;
  const ScreenRowStore* s = FoundRowStore(wn);
  if (!s) return lines;
  const std::vector<std::pair<int32_t, int32_t>>& index = s->index;
  for (size_t k = 0; k < index.size(); k++) {
    const size_t end = k + 1 < index.size() ? size_t(index[k + 1].second) : s->rows.size();
    std::string line;
    for (size_t i = size_t(index[k].second); i < end; i++) {
      const ScreenRepRow& r = s->rows[i];
      if (r.kind != kScreenRowText || r.text.empty() || r.displayLine != index[k].first) continue;
      if (!line.empty()) line += '\t';
      line += r.text;
    }
    lines.push_back(line);
  }
  return lines;
}

void ReceiveChat(int32_t conversation, const std::string& text, const std::string& sender) {
  const int wn = FindChatWind(conversation);
  ScreenRowStore* s = wn > 0 ? RowStore(wn) : nullptr;
  if (!s) return;
  const int32_t y = s->nextChatLine;
  ScreenRowArgs row;
  row.line = y;
  row.text = sender;
  ScreenWrite(wn, row);
  row.column = 150;
  row.text = text;
  ScreenWrite(wn, row);
  s->nextChatLine += 15;
  RedoRowbreak(wn);
}

std::string ScreenRepPrint(int wn, int medium) {
  if (medium != 2) return std::string();
  const std::vector<std::string> lines = ScreenReportLines(wn);
  if (CurrentExpFile()) {
    for (const std::string& line : lines) {
      ExpField(line);
      ExpLineEnd();
    }
    return std::string();
  }
  (void)mkdir("tmp", 0755);
  for (int i = 0; i < 65536; i++) {
    const std::string path = "tmp/chat" + std::to_string(i) + ".txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += size_t(n);
    }
    close(fd);
    if (!ok) {
      unlink(path.c_str());
      break;
    }
    return path;
  }
  LogCText("A screen report could not be written to a file", kVerbSilent, nullptr);
  return std::string();
}

int16_t DocFirstMarked(int wn) {
  const std::vector<int16_t> marks = DocMarks(short(wn));
  return marks.empty() ? int16_t(-1) : marks.front();
}
