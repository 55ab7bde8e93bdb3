#include "planner/p4pipeline.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4handle.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "links/l4plannerdata.h"
#include "planner/p4criteria.h"
#include "planner/p4load.h"
#include "values/m4datetext.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"

namespace {

struct Board {
  uint32_t serial = 0;
  PipelineBoard board;
};
std::map<int, Board> g_boards;  // main thread only

// A grid that a lying buffer would make endless keeps this many rows.
constexpr int32_t kMaxGridRows = 100000;

PipelineBoard* Find(int wn) {
  auto it = g_boards.find(wn);
  if (it == g_boards.end()) return nullptr;
  const WindDesc* d = WindowDesc(wn);
  if (d && it->second.serial != d->serial) {
    g_boards.erase(it);
    return nullptr;
  }
  return &it->second.board;
}

// A string of the buffer cut to cap bytes at a character boundary.
std::string Text(mem_reader& r, int cap) {
  hstring s;
  r.get_string(s);
  char buf[256];
  s.tocstr(buf, cap);
  return buf;
}

// A string of the buffer as bytes (a record id holds zero bytes), cut to
// cap bytes at a character boundary.
std::string Bytes(mem_reader& r, int cap) {
  hstring s;
  r.get_string(s);
  char buf[256];
  s.topstr(buf, cap);
  return std::string(buf + 1, uint8_t(buf[0]));
}

// One column header; *cards its card count.
void ReadHeader(mem_reader& r, int32_t previous, pipeline_headeritem* h, int32_t* cards) {
  hstring s[5];
  for (hstring& t : s) r.get_string(t);
  const int32_t colour = r.get_long();
  *cards = r.get_long();
  auto cut = [](const hstring& t, int cap) {
    char buf[128];
    t.tocstr(buf, cap);
    return std::string(buf);
  };
  h->caption = cut(s[0], 100);
  if (s[3].length() > 0) {
    h->value1 = cut(s[1], 30);
    h->comment1 = cut(s[2], 10);
    h->value2 = cut(s[3], 30);
    h->comment2 = cut(s[4], 10);
  } else {
    h->value2 = cut(s[1], 30);
    h->comment2 = cut(s[2], 10);
  }
  h->colnr = colour;
  h->prevColnr = previous;
}

// A card; *unreadAt (when given) the buffer position of its unread field.
void ReadCard(pipeline_item* item, mem_reader& r, int32_t* unreadAt) {
  item->kind = r.get_long();
  if (uint32_t(item->kind) < 3) item->number = r.get_long();
  else if (item->kind == 3) item->recid = Bytes(r, 255);
  item->caption = Text(r, 60);
  item->value = Text(r, 20);
  item->customer = Text(r, 255);
  item->user = Text(r, 35);
  item->iconno = r.get_long();
  if (unreadAt) *unreadAt = r.pos;
  item->unread = (r.get_int() & 0xff) != 0;
  item->tag = r.get_long();
  item->dateValue.day = r.get_int();
  item->dateValue.month = r.get_int();
  item->dateValue.year = r.get_int();
  item->dateValue.reserved = 0;
  (void)r.get_int();
  item->spare = r.get_long();
  unsigned char text[256] = {};
  if (item->dateValue.year != 0) DateToStr(&item->dateValue, text);
  item->date.assign(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The headers of the buffer at the reader (after C and R); false when the
// buffer ended or broke inside them.
bool ReadHeaders(mem_reader& r, int32_t columns, std::vector<pipeline_headeritem>* headers,
                 std::vector<int32_t>* counts) {
  int32_t previous = -2;
  for (int32_t j = 0; j < columns; j++) {
    pipeline_headeritem h;
    int32_t n = 0;
    ReadHeader(r, previous, &h, &n);
    if (!r.complete()) return false;
    previous = h.colnr;
    if (headers) headers->push_back(std::move(h));
    counts->push_back(n < 0 ? 0 : n);
  }
  return true;
}

}  // namespace

PipelineBoard* PipelineBoardOf(int wn) {
  if (wn < 1 || wn > 100) return nullptr;
  if (PipelineBoard* b = Find(wn)) return b;
  Board& b = g_boards[wn];
  const WindDesc* d = WindowDesc(wn);
  b.serial = d ? d->serial : 0;
  return &b.board;
}

void ForgetPipelineBoard(int wn) { g_boards.erase(wn); }

int CountColumnGridRows(int wn) {
  const PipelineBoard* b = Find(wn);
  if (!b) return 0;
  if (b->rows >= 0) return b->rows;
  size_t rows = 0;
  for (const auto& column : b->cards) rows = std::max(rows, column.size());
  return int(rows);
}

int CountColumnGridCols(int wn) {
  const PipelineBoard* b = Find(wn);
  return b ? int(b->headers.size()) : 0;
}

bool GetPipelineItem(int wn, int row, int column, pipeline_item* item) {
  const PipelineBoard* b = Find(wn);
  if (!b || row < 0 || column < 0 || size_t(column) >= b->cards.size()) return false;
  const auto& cards = b->cards[size_t(column)];
  if (size_t(row) >= cards.size()) return false;
  // Fields the card does not carry keep what the caller's record held.
  const int32_t number = item->number;
  std::string recid = std::move(item->recid);
  *item = cards[size_t(row)];
  if (uint32_t(item->kind) >= 3) item->number = number;
  if (item->kind != 3) item->recid = std::move(recid);
  return true;
}

bool GetPipelineHeaderItem(int wn, int column, pipeline_headeritem* item) {
  const PipelineBoard* b = Find(wn);
  if (!b || column < 0 || size_t(column) >= b->headers.size()) return false;
  *item = b->headers[size_t(column)];
  return true;
}

void Do_GetPipelineItem(pipeline_item* item, mem_reader& reader) { ReadCard(item, reader, nullptr); }

bool ReadPipelineBuffer(const uint8_t* bytes, int32_t size, PipelineBoard* board) {
  board->headers.clear();
  board->cards.clear();
  board->rows = 0;
  if (!bytes || size <= 0) return true;
  mem_reader r;
  r.set(bytes, size, 0);
  const int32_t columns = r.get_long();
  const int32_t rows = r.get_long();
  if (!r.complete()) return false;
  board->rows = rows < 0 ? 0 : std::min(rows, kMaxGridRows);
  if (columns <= 0) return true;
  std::vector<int32_t> counts;
  const bool headersRead = ReadHeaders(r, columns, &board->headers, &counts);
  board->cards.resize(board->headers.size());
  if (!headersRead) return false;
  for (size_t k = 0; k < counts.size(); k++) {
    for (int32_t i = 0; i < counts[k]; i++) {
      pipeline_item card;
      ReadCard(&card, r, nullptr);
      if (!r.complete()) return false;
      board->cards[k].push_back(std::move(card));
    }
  }
  return true;
}

void SetPipelineBuffer(int wn, const uint8_t* bytes, int32_t size) {
  PipelineBoard* b = WindowDesc(wn) ? PipelineBoardOf(wn) : nullptr;
  if (!b) return;
  if (bytes && size > 0) b->buffer.assign(bytes, bytes + size);
  else b->buffer.clear();
  if (!ReadPipelineBuffer(b->buffer.data(), int32_t(b->buffer.size()), b)) {
    const std::string line = "Pipeline window " + std::to_string(wn) + ": the buffer of " +
                             std::to_string(b->buffer.size()) + " bytes is damaged or cut short; " +
                             std::to_string(b->headers.size()) + " columns read";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
}

void PutPilelineArea(int wn, const uint8_t* bytes, int32_t size) {
  if (!WindowDesc(wn)) return;
  SetPipelineBuffer(wn, bytes, size);
  SetTablesToReload(wn);
  SetUpdate(short(wn));
}

void FillPipelineOverviewW(int wn) {
  if (!WindowDesc(wn) || GetThreadSendLevel() != 0) return;
  record rc = PlannerCriteria(wn);
  if (!rc.get_dpr()) return;
  handle_dummy_struct* h = nullptr;
  if (!FillPipelineOverview(WindowFile(wn), rc.get_dpr(), &h, int16_t(wn))) return;
  m4handle bytes;
  bytes.copy(h);
  if (h) m4free(h);
  SetPipelineBuffer(wn, bytes.data(), bytes.length());
  int rowBar = -1, columnBar = -1;
  const int count = WdCntControls(short(wn));
  for (int c = 0; c < count; c++) {
    const Cdesc* cd = GetCdescp(short(wn), short(c));
    if (cd && cd->kind == 16) rowBar = c;
    if (cd && cd->kind == 107) columnBar = c;
  }
  if (acdesc* a = rowBar >= 0 ? WindowAcd(wn, rowBar) : nullptr) a->scrollMax = 87 * CountColumnGridRows(wn);
  if (acdesc* a = columnBar >= 0 ? WindowAcd(wn, columnBar) : nullptr) a->scrollMax = 240 * CountColumnGridCols(wn);
  SetTablesToReload(wn);
}

void PunchPipelineItem(int wn, bool unread, const hstring& recid) {
  PipelineBoard* b = WindowDesc(wn) ? Find(wn) : nullptr;
  if (!b || b->buffer.empty()) return;
  mem_reader r;
  r.set(b->buffer.data(), int32_t(b->buffer.size()), 0);
  const int32_t columns = r.get_long();
  (void)r.get_long();
  std::vector<int32_t> counts;
  if (columns > 0 && !ReadHeaders(r, columns, nullptr, &counts)) return;
  const std::string id(recid.data() ? recid.data() : "", size_t(recid.length()));
  bool changed = false;
  while (r.pos < r.length && r.complete()) {
    pipeline_item card;
    int32_t at = -1;
    ReadCard(&card, r, &at);
    if (!r.complete()) break;
    if (card.kind != 3 || card.recid != id || at < 0 || at + 2 > int32_t(b->buffer.size())) continue;
    b->buffer[size_t(at)] = 0;
    b->buffer[size_t(at) + 1] = unread ? 1 : 0;
    changed = true;
  }
  if (changed) (void)ReadPipelineBuffer(b->buffer.data(), int32_t(b->buffer.size()), b);
}
