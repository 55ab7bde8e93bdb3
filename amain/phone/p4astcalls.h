// What an Asterisk exchange sends on its manager link: the byte stream cut
// into messages (four line ends in a row end one; TrixBox's tagged form
// converted to lines), responses handed to the connection, events of PBX
// type 0 turned directly into call items, events of the other Asterisk
// kinds followed channel by channel: each channel a record of the
// connection's channel table (one pool of fixed-width records indexed by
// the Uniqueid; where a name is searched, the order is that of 256
// buckets by a hash of the Uniqueid), dial
// and bridge events linking them, and each change a user should see
// published as a call item of kind 2 keyed by the leading channel's
// Uniqueid (ringing 12, connected 5, ended: status 8 and removed), with the
// connected-call and ended-call hooks.
//
// Outside input is bounded: a message unended past 64 KiB closes the link
// (logged; it reconnects as after a close); at most 100,000 channel records
// per link and 100,000 bridge entries (the oldest dropped, logged). A
// record that goes is unlinked from every partner first.
//
// Main thread only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/m4thread.h"
#include "base/wordbytes.h"

struct ast_data;
struct AstCall;
struct CallItem;
class AstFields;

// Bytes received on a socket of kind 19.
void HandleAstEvent(socket_ref socket, const char* data, size_t count);
// Cuts data (after the connection's remainder) into messages and routes
// each.
void DispatchAsteriskMessage(ast_data* astdatap, const char* data, size_t count);
void HandleSingleAstMessage(ast_data* astdatap, std::string_view message);
void HandleSingleAstMessage(ast_data* astdatap, const AstFields& message);
// The value of field (e.g. "Uniqueid") of a message, cut to size - 1.
std::string GetAstMessageItem(std::string_view message, const char* field, size_t size);
// Whether the message's first line is exactly name ("Event: Hangup").
bool IsAstMessage(std::string_view message, const char* name);

// A message read where it lies: the pass that finds its end (four CR or
// LF bytes in a row) also lists where its lines start, and a look-up
// then tries each listed line in turn for the name and ": " (the
// first line of a name counts, as GetAstMessageItem reads it). Lines end
// at CR, LF or VT (the first line at CR or LF only). No line is copied
// before a handler asks for its field; a message of more lines than are
// listed is read line by line where a field is asked.
class AstFields {
 public:
  AstFields() = default;
  // The whole text as one message.
  explicit AstFields(std::string_view message);
  // Reads the message of data that starts at start in the same pass that
  // looks for its end (four CR or LF bytes in a row; for TrixBox also two
  // right after a ">"): true when the end lies in data, *next then past
  // it; false when data ends first (the fields are then incomplete).
  bool ReadMessage(std::string_view data, size_t start, bool trixbox, size_t* next);
  std::string_view text() const { return text_; }
  bool Is(std::string_view name) const {
    const size_t n = name.size();
    if (first_.size() != n) return false;
    // An event's first line ("Event: Newchannel") is some 12 to 24 bytes:
    // two or three overlapping words.
    const char* const a = first_.data();
    const char* const b = name.data();
    if (n >= 8 && n <= 24)
      return wordbytes::load8(a) == wordbytes::load8(b) && wordbytes::load8(a + n - 8) == wordbytes::load8(b + n - 8) &&
             (n <= 16 || wordbytes::load8(a + 8) == wordbytes::load8(b + 8));
    return wordbytes::same_bytes(a, b, int(n));
  }
  // The value cut to size - 1 characters ("" when missing). The field is a
  // name without ": " in it.
  std::string_view View(std::string_view field, size_t size) const {
    const size_t fs = field.size();
    if (fs == 0) return std::string_view();
    if (long_) return ViewInText(field, size);
    const char* const t = text_.data();
    const size_t n = text_.size();
    // A name's first eight bytes as one word: a literal's word is known
    // where it is named.
    const uint64_t head = QueryHead(field);
    const uint64_t mask = fs >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * fs)) - 1;
    for (size_t i = 0; i < lines_; i++) {
      const size_t at = lineStart_[i];
      // The lines start in order: none later holds the name and ": ".
      if (at + fs + 2 > n) return std::string_view();
      if (t[at + fs] != ':' || t[at + fs + 1] != ' ') continue;
      const uint64_t word = std::endian::native == std::endian::little && n - at >= 8
                                ? wordbytes::load8(t + at)
                                : QueryHead(std::string_view(t + at, n - at < 8 ? n - at : 8));
      if (((word ^ head) & mask) != 0) continue;
      // A name of nine to sixteen bytes: its last eight as one more word.
      if (fs > 8 && (fs <= 16 ? wordbytes::load8(t + at + fs - 8) != wordbytes::load8(field.data() + fs - 8)
                              : !wordbytes::same_bytes(t + at + 8, field.data() + 8, int(fs - 8))))
        continue;
      // The line ends where the run of line ends before the next start
      // (or the text's end) begins; a name holds no line end, so the line
      // runs at least past its ": ".
      const size_t from = at + fs + 2;
      size_t end = lineStart_[i + 1];
      while (end > from && IsLineEnd(t[end - 1])) end--;
      return CutValue(std::string_view(t + from, end - from), size);
    }
    return std::string_view();
  }
  std::string Get(std::string_view field, size_t size) const { return std::string(View(field, size)); }

 private:
  // The first eight bytes of a text as a word, zero past its end (the
  // first byte in the lowest place).
  static uint64_t QueryHead(std::string_view name) {
    // Word loads where the byte order is the word's (a name of eight bytes
    // or more, or its one to seven bytes padded with zeros).
    if constexpr (std::endian::native == std::endian::little) {
      if (name.size() >= 8) return wordbytes::load8(name.data());
      return name.empty() ? 0 : wordbytes::tail_word(name.data(), int(name.size()));
    }
    uint64_t w = 0;
    for (size_t i = 0; i < name.size() && i < 8; i++) w |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    return w;
  }
  static bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\v'; }
  static std::string_view CutValue(std::string_view value, size_t size) {
    if (size == 0) return std::string_view();
    return value.size() < size - 1 ? value : value.substr(0, size - 1);
  }
  // The look-up line by line in the text, for a message of more lines
  // than are listed.
  std::string_view ViewInText(std::string_view field, size_t size) const;
  // The lines listed of a message: an event has some five to twenty.
  static constexpr size_t kLines = 32;
  bool Scan(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  // Scan's pass with the classification of 64 bytes that Classify gives
  // (SSE2 everywhere; AVX2 where the processor has it).
  template <typename Classify>
  bool ScanWith(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  bool ScanAvx2(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  bool ScanSse2(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  std::string_view text_, first_;
  // Each line's first byte from the text's start, then the text's length;
  // the slot past the kept lines takes the starts not kept until the
  // length is set there. Only the first lines_ + 1 are set: the array is
  // not cleared first.
  uint32_t lineStart_[kLines + 1];
  size_t lines_ = 0;
  bool long_ = false;  // more lines than listed (or a text past 4 GiB)
};
// TrixBox's tagged message as "Event: " lines.
std::string ConvertTaggedAstMessage(const std::string& message);
void ParseAsteriskPhoneNumber(std::string& text);
void ParseAsteriskChannel(const ast_data* astdatap, std::string& text);
bool IsChannelKnownSIPUser(const std::string& parsed);
void HandleUserEventMsg(ast_data* astdatap, const std::string& message);

// The channel tracking of the newer kinds.
void HandleSingleEvent(ast_data* astdatap, std::string_view message);
void HandleSingleEvent(ast_data* astdatap, const AstFields& message);
AstCall* GetAstCall(ast_data* astdatap, std::string_view uniqueid);
// The bucket of a Uniqueid (0 to 255).
unsigned AstBucket(std::string_view uniqueid);
void ParseAstCallNumber(const ast_data* astdatap, AstCall* call, std::string_view callerId, bool combined,
                        bool force);
bool HasMasqOrZombieChannels(const ast_data* astdatap, const AstCall* call);
// Frees a connection's channel records (with the bridge entries of none).
void ClearAstCalls(ast_data* astdatap);
// The number of bridge entries (tests).
size_t AstBridgeCount();
void ClearAstBridges();
