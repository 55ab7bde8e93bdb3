#include "base/m4areaval.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4codepage.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/m4thread.h"

namespace {

// A position in an area: a chunk and an index into its data.
struct Cursor {
  const m4area* chunk;
  int pos;
};

// The chunk holding offset, walking from start; false when the offset is
// at or past the end (the walk came back to head).
bool locate(const m4area* start, const m4area* head, int offset, Cursor* at) {
  const m4area* c = start;
  int p = offset;
  while (p >= c->used) {
    p -= c->used;
    c = c->next;
    if (!c || c == head) return false;
  }
  *at = Cursor{c, p};
  return true;
}

void clear_line_cache(m4area* head) {
  head->line_chunk = nullptr;
  head->line_offset = 0;
  head->line_number = 0;
}

// n bytes at offset, zeros where the content ends.
void read_bytes(const m4area* area, int offset, unsigned char* dst, int n) {
  std::memset(dst, 0, size_t(n));
  if (area) M4AreaGetBlock(area, area, dst, n, offset);
}

// The length byte of the string at offset, 0 past the end.
int length_byte_at(const m4area* area, int offset) {
  unsigned char l = 0;
  read_bytes(area, offset, &l, 1);
  return l;
}

}  // namespace

// ---- Appending ----

void AddPstrWithLenToM4Area(m4area* area, const char* p) {
  if (!area || !p) return;
  AddToM4Area(area, p, 1 + uint8_t(p[0]));
}

void AddHstrAsPstrToM4Area(m4area* area, const hstring& text) {
  char p[256];
  text.topstr(p, 255);
  AddPstrWithLenToM4Area(area, p);
}

void AddDBIntToM4Area(m4area* area, short value) {
  unsigned char b[2] = {uint8_t(uint16_t(value) >> 8), uint8_t(value)};
  AddToM4Area(area, b, 2);
}

void AddDBLongToM4Area(m4area* area, int value) {
  uint32_t u = uint32_t(value);
  unsigned char b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  AddToM4Area(area, b, 4);
}

// ---- Overwriting and reading values ----

void M4AreaPutLongInt(m4area* area, int value, int offset) {
  if (!area) return;
  Cursor at;
  if (locate(area, area, offset, &at)) {
    uint32_t u = uint32_t(value);
    unsigned char b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    auto* c = const_cast<m4area*>(at.chunk);
    int p = at.pos;
    for (int i = 0; i < 4;) {
      if (p < c->used) {
        c->data[p++] = b[i++];
        continue;
      }
      c = c->next;
      p = 0;
      if (c == area) break;  // the rest would fall past the end
    }
  }
  clear_line_cache(area);
}

int M4AreaGetBlock(const m4area* start, const m4area* head, void* dst, int n, int offset) {
  if (!start || n <= 0) return 0;
  Cursor at;
  if (!locate(start, head, offset, &at)) return 0;
  auto* out = static_cast<unsigned char*>(dst);
  int copied = 0;
  const m4area* c = at.chunk;
  int p = at.pos;
  for (;;) {
    int take = c->used - p < n - copied ? c->used - p : n - copied;
    std::memcpy(out + copied, c->data + p, size_t(take));
    copied += take;
    if (copied == n) break;
    c = c->next;
    p = 0;
    if (!c || c == head) break;
  }
  return copied;
}

int16_t M4AreaGetInt(const m4area* area, int offset) {
  unsigned char b[2];
  read_bytes(area, offset, b, 2);
  return int16_t(uint16_t(b[0] << 8 | b[1]));
}

int32_t M4AreaGetLong(const m4area* area, int offset) {
  unsigned char b[4];
  read_bytes(area, offset, b, 4);
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

int M4AreaGetPString(const m4area* area, int offset, hstring& out) {
  int l = length_byte_at(area, offset);
  unsigned char bytes[255];
  read_bytes(area, offset + 1, bytes, l);
  out.copy_data(bytes, l);
  return offset + 1 + l;
}

int GetPstrFromArea(const m4area* area, int offset, char* dst) {
  int l = length_byte_at(area, offset);
  dst[0] = char(l);
  read_bytes(area, offset + 1, reinterpret_cast<unsigned char*>(dst) + 1, l);
  return offset + 1 + l;
}

// ---- Lines and text ----

bool M4AreaGetLine(m4area* area, int n, hstring& out) {
  out.copy_data(nullptr, 0);
  if (!area) return false;
  const m4area* c = area;
  int pos = 0;
  int line = 0;
  if (area->line_chunk && area->line_number <= n) {
    c = area->line_chunk;
    pos = area->line_offset;
    line = area->line_number;
  } else {
    clear_line_cache(area);
  }
  // Skip to the start of line n.
  while (line < n) {
    if (pos >= c->used) {
      c = c->next;
      pos = 0;
      if (c == area) {
        clear_line_cache(area);
        return false;
      }
      continue;
    }
    const void* lf = std::memchr(c->data + pos, '\n', size_t(c->used - pos));
    if (!lf) {
      pos = c->used;
      continue;
    }
    pos = int(static_cast<const unsigned char*>(lf) - c->data) + 1;
    line++;
  }
  area->line_chunk = const_cast<m4area*>(c);
  area->line_offset = uint16_t(pos);
  area->line_number = n;
  // Collect it up to its line feed or the end.
  for (;;) {
    if (pos >= c->used) {
      c = c->next;
      pos = 0;
      if (c == area) return true;
      continue;
    }
    const char* from = reinterpret_cast<const char*>(c->data) + pos;
    const void* lf = std::memchr(from, '\n', size_t(c->used - pos));
    if (lf) {
      out.cat_data(from, int(static_cast<const char*>(lf) - from));
      return true;
    }
    out.cat_data(from, c->used - pos);
    pos = c->used;
  }
}

int M4AreaCountLines(const m4area* area, int limit) {
  if (!area || M4AreaGetSize(area) == 0) return 0;
  int count = 1;
  const m4area* c = area;
  do {
    const unsigned char* p = c->data;
    const unsigned char* end = c->data + c->used;
    while ((p = static_cast<const unsigned char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr) {
      count++;
      if (limit > 0 && count > limit) return count;
      p++;
    }
    c = c->next;
  } while (c != area);
  return count;
}

void GetTabTextFromM4Area(m4area* area, int line, int field, hstring& out) {
  hstring text;
  out.copy_data(nullptr, 0);
  if (M4AreaGetLine(area, line, text)) text.get_field(field, 9, out);
}

int FindStringInArea(const m4area* area, const char* text) {
  if (!area || !text || !text[0]) return 0;
  int32_t fold[256];
  for (int b = 0; b < 256; b++) fold[b] = UpperUcChar(int8_t(b));
  int len = int(std::strlen(text));
  int offset = 0;
  const m4area* c = area;
  do {
    for (int start = 0; start < c->used; start++, offset++) {
      // Compare from here on, crossing chunks.
      const m4area* k = c;
      int p = start;
      int i = 0;
      while (i < len) {
        if (p >= k->used) {
          k = k->next;
          p = 0;
          if (k == area) break;
          continue;
        }
        if (fold[k->data[p]] != fold[uint8_t(text[i])]) break;
        p++;
        i++;
      }
      if (i == len) return offset;
    }
    c = c->next;
  } while (c != area);
  return -1;
}
