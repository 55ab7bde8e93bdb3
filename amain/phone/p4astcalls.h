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

// A message's lines read once, where the message lies: its first line and
// each "Name: value" line, for the many look-ups one event makes (the
// first line of a name counts, as GetAstMessageItem reads it). Lines end
// at CR, LF or VT (the first line at CR or LF only).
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
    return first_.size() == name.size() && wordbytes::same_bytes(first_.data(), name.data(), int(name.size()));
  }
  // The value cut to size - 1 characters ("" when missing).
  std::string_view View(std::string_view field, size_t size) const {
    if (!field.empty()) {
      // A name's first eight bytes as one word first: most names differ
      // there, and a literal's word is known where it is named.
      const uint64_t head = QueryHead(field);
      const uint64_t mask = field.size() >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * field.size())) - 1;
      for (size_t i = 0; i < count_; i++) {
        const Field& f = fields_[i];
        if (((f.head ^ head) & mask) == 0 && f.nameLength == field.size() &&
            (field.size() <= 8 || wordbytes::same_bytes(f.name + 8, field.data() + 8, int(field.size() - 8))))
          return CutValue(std::string_view(f.value, f.valueLength), size);
      }
    }
    return more_ ? ViewPastKept(field, size) : std::string_view();
  }
  std::string Get(std::string_view field, size_t size) const { return std::string(View(field, size)); }

 private:
  // Plain pointers and lengths: the array is filled as far as count_
  // and is not cleared first (it is made once per message).
  struct Field {
    // The line's first eight bytes (of the name and what follows it, as
    // far as the data goes; zero past it).
    uint64_t head;
    const char* name;
    size_t nameLength;
    const char* value;
    size_t valueLength;
  };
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
  static std::string_view CutValue(std::string_view value, size_t size) {
    if (size == 0) return std::string_view();
    return value.size() < size - 1 ? value : value.substr(0, size - 1);
  }
  // The look-up in the message's text, for the lines past the kept ones.
  std::string_view ViewPastKept(std::string_view field, size_t size) const;
  static constexpr size_t kKept = 24;
  bool Scan(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  // Scan's pass with the classification of 64 bytes that Classify gives
  // (SSE2 everywhere; AVX2 where the processor has it).
  template <typename Classify>
  bool ScanWith(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  bool ScanAvx2(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next);
  bool End(std::string_view data, size_t start, size_t end, size_t firstEnd, size_t after, size_t* next);
  void Add(const char* name, size_t nameLength, const char* value, size_t valueLength, const char* limit);
  std::string_view text_, first_;
  Field fields_[kKept];
  size_t count_ = 0;
  bool more_ = false;  // lines past kKept are read from the text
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
