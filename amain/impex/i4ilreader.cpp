#include "impex/i4ilreader.h"

#include <cstring>

#include "impex/i4codepage.h"
#include "impex/i4escape.h"

namespace {

// A feed's window is released once this much of it was read.
constexpr size_t kReleaseBytes = size_t(1) << 20;

// Draws more of the feed into the window; false when nothing more came.
bool Grow(M4ImportText& in) {
  M4ImportFeed* feed = in.feed;
  if (!feed || feed->ended) return false;
  const size_t before = feed->buffer.size();
  if (before >= feed->windowMax) {
    feed->ended = true;
    feed->TooLong();
    return false;
  }
  if (!feed->More(feed->buffer) || feed->buffer.size() == before) {
    feed->ended = true;
    in.bytes = feed->buffer.data();
    in.size = feed->buffer.size();
    return feed->buffer.size() > before;
  }
  in.bytes = feed->buffer.data();
  in.size = feed->buffer.size();
  return true;
}

bool Has(const M4ImportText& in, size_t i) {
  return i < in.size || M4ILFill(const_cast<M4ImportText&>(in), i + 1 - in.at);
}

// Whether any of the eight bytes of w is a tab, CR or LF: a byte equal to
// one of them is zero after the exclusive or, and (x - 0x01..) & ~x has
// the top bit of some byte set exactly when x has a zero byte.
bool HasFieldEnd(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kTops; };
  return (zero(w ^ (kOnes * '\t')) | zero(w ^ (kOnes * '\r')) | zero(w ^ (kOnes * '\n'))) != 0;
}

// The first tab or line end at or after i, or where the text ends: the
// bytes in the window are passed over eight at a time, the window grown
// from the feed when the field goes on past it.
size_t FieldEnd(M4ImportText& in, size_t i) {
  for (;;) {
    const char* const bytes = in.bytes;
    const size_t size = in.size;
    for (uint64_t w; i + 8 <= size; i += 8) {
      std::memcpy(&w, bytes + i, 8);
      if (HasFieldEnd(w)) break;
    }
    for (; i < size; i++)
      if (bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n') return i;
    if (!Has(in, i)) return i;
  }
}

}  // namespace

M4ImportText M4ILStart(const char* bytes, size_t size) {
  M4ImportText in;
  in.bytes = bytes;
  in.size = bytes ? size : 0;
  return in;
}

M4ImportText M4ILStartFeed(M4ImportFeed* feed) {
  M4ImportText in;
  in.feed = feed;
  if (feed) {
    in.bytes = feed->buffer.data();
    in.size = feed->buffer.size();
  }
  return in;
}

bool M4ILFill(M4ImportText& in, size_t n) {
  while (in.size - in.at < n)
    if (!Grow(in)) return in.size - in.at >= n;
  return true;
}

void M4ILFillLine(M4ImportText& in) {
  size_t i = in.at;
  while (Has(in, i) && in.bytes[i] != '\r' && in.bytes[i] != '\n') i++;
}

uint64_t M4ILPosition(const M4ImportText& in) { return (in.feed ? in.feed->base : 0) + in.at; }

uint64_t M4ILLeft(const M4ImportText& in) {
  if (!in.feed) return in.size - in.at;
  const uint64_t at = M4ILPosition(in);
  const uint64_t known = in.feed->base + in.size;
  const uint64_t end = in.feed->ended || in.feed->total < known ? known : in.feed->total;
  return end > at ? end - at : 0;
}

void M4ILRelease(M4ImportText& in) {
  M4ImportFeed* feed = in.feed;
  if (!feed || in.at < kReleaseBytes) return;
  feed->buffer.erase(0, in.at);
  feed->base += in.at;
  in.at = 0;
  in.bytes = feed->buffer.data();
  in.size = feed->buffer.size();
}

std::string M4ILGet(M4ImportText& in, size_t max) {
  std::string field;
  M4ILGetInto(in, max, field);
  return field;
}

void M4ILGetInto(M4ImportText& in, size_t max, std::string& field) {
  field.clear();
  if (in.lineEnded || !Has(in, in.at)) return;
  size_t start = in.at;
  in.at = FieldEnd(in, in.at);
  size_t n = in.at - start;
  size_t keep = n < max ? n : max;
  // Text read as UTF-8 is cut before a character, not inside one: a cut
  // sequence would make the field no UTF-8.
  if (!in.codePage && keep < n)
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(in.bytes[start + keep]) & 0xC0) == 0x80;
         back++)
      keep--;
  field.assign(in.bytes + start, keep);
  ImportBytesToUtf8(field, in.codePage);
  if (const int mode = ImportEscapeMode()) field = FixupImportEscapes(field, mode);
  if (Has(in, in.at) && in.bytes[in.at] == '\t') {
    in.at++;
  } else {
    // The line end stays where it is: M4SkipToEOL passes over it.
    in.lineEnded = true;
  }
}

void M4SkipToEOL(M4ImportText& in) {
  while (Has(in, in.at) && in.bytes[in.at] != '\r' && in.bytes[in.at] != '\n') in.at++;
  if (Has(in, in.at) && in.bytes[in.at] == '\r') in.at++;
  if (Has(in, in.at) && in.bytes[in.at] == '\n') in.at++;
  in.lineEnded = false;
}

bool M4ILAtEnd(const M4ImportText& in) { return !Has(in, in.at); }

bool M4ILLineBlank(const M4ImportText& in) {
  size_t i = in.at;
  while (Has(in, i) && in.bytes[i] == '\t') i++;
  return !Has(in, i) || in.bytes[i] == '\r' || in.bytes[i] == '\n' || in.bytes[i] == '\v';
}
