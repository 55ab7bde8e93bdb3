// Fuzz target of the phone's guard that measures the From and To display
// names of a SIP datagram before the phone library reads it. Any bytes, as
// a datagram of exactly their length, are measured and judged without a
// crash, a hang or a read past them, never to a name longer than they
// are. The same bytes also drive a datagram built of headers whose longest
// display name is known, which the guard must measure exactly and judge
// by it: From and To in long and compact form and any letter case, blanks
// around the colon, quoted names with escapes, bare names before "<",
// names folded onto a next line, headers without a name, other headers
// with long names, further messages after the empty line with names of
// their own, CRLF or LF line ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "phone/p4linphone.h"

namespace {

// The recipe's bytes, read one at a time; 0 once they are used up.
struct Recipe {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  unsigned Next() { return at < size ? data[at++] : 0; }
};

// A folded line's break: the line end and one to three blanks, which the
// guard reads as one space.
void Fold(Recipe& r, const std::string& eol, std::string* out) {
  *out += eol;
  const unsigned blanks = 1 + r.Next() % 3;
  for (unsigned i = 0; i < blanks; i++) *out += (i % 2) ? '\t' : ' ';
}

// A quoted name of the recipe's length and bytes, with escapes and at most
// one fold; returns the length the guard counts: the bytes between the
// quotes, the fold and the blanks that follow it counting as the one space
// they become.
size_t QuotedName(Recipe& r, const std::string& eol, std::string* out) {
  static const char kBytes[] = "aZ9 ,;:@.<>=\t\"\\\xc3\xa9";
  const size_t length = r.Next() | (r.Next() & 3) << 8;
  const unsigned pattern = r.Next();
  const size_t foldAt = r.Next() & 1 ? r.Next() : size_t(-1);
  *out += '"';
  size_t counted = 0;
  bool afterFold = false;
  for (size_t i = 0; i < length; i++) {
    if (i == foldAt) {
      Fold(r, eol, out);
      counted++;
      afterFold = true;
    }
    const char c = kBytes[(pattern + i * 7) % (sizeof kBytes - 1)];
    if (c == '"' || c == '\\') {
      *out += '\\';
      counted++;
    }
    *out += c;
    afterFold = afterFold && (c == ' ' || c == '\t');
    if (!afterFold) counted++;
  }
  *out += '"';
  return counted;
}

// A bare name: words of token bytes with blanks between them, one of the
// gaps possibly a fold; returns its length as the guard counts it.
size_t BareName(Recipe& r, const std::string& eol, std::string* out) {
  static const char kToken[] = "abcXYZ019-.!%*_+`'~";
  const size_t words = 1 + r.Next() % 8;
  const size_t foldAfter = r.Next() % 16;
  size_t counted = 0;
  for (size_t w = 0; w < words; w++) {
    if (w > 0) {
      if (w == foldAfter) {
        Fold(r, eol, out);
        counted++;
      } else {
        const char blank = r.Next() & 1 ? '\t' : ' ';
        *out += blank;
        counted++;
      }
    }
    const size_t letters = 1 + r.Next() % 200;
    const unsigned pattern = r.Next();
    for (size_t i = 0; i < letters; i++) *out += kToken[(pattern + i * 5) % (sizeof kToken - 1)];
    counted += letters;
  }
  return counted;
}

std::string HeaderName(Recipe& r) {
  static const char* const kNames[] = {"From", "To", "f", "t", "FROM", "tO", "F", "T"};
  std::string name = kNames[r.Next() % 8];
  const unsigned blanks = r.Next();
  for (unsigned i = 0; i < blanks % 3; i++) name += ' ';
  name += ':';
  switch ((blanks >> 2) % 4) {
    case 0: break;
    case 1: name += ' '; break;
    case 2: name += "\t "; break;
    default: name += "   "; break;
  }
  return name;
}

// The message the recipe describes, and its longest From or To display
// name.
size_t BuildMessage(Recipe& r, std::string* message) {
  const std::string eol = r.Next() & 1 ? "\n" : "\r\n";
  static const char* const kStarts[] = {"INVITE sip:b@h SIP/2.0", "SIP/2.0 180 Ringing", "MESSAGE sip:b@h SIP/2.0",
                                        "OPTIONS sip:b@h SIP/2.0"};
  // Keep-alive line ends before the start line are skipped.
  for (unsigned i = r.Next() % 4; i > 0; i--) *message += eol;
  *message += kStarts[r.Next() % 4] + eol;
  size_t longest = 0;
  for (int header = 0; header < 16 && r.More(); header++) {
    const unsigned kind = r.Next() % 6;
    switch (kind) {
      case 0:
        *message += HeaderName(r);
        longest = std::max(longest, QuotedName(r, eol, message));
        *message += " <sip:a@h>;tag=" + std::to_string(header);
        break;
      case 1: {
        *message += HeaderName(r);
        longest = std::max(longest, BareName(r, eol, message));
        const unsigned blanks = r.Next() % 3;
        message->append(blanks, ' ');
        *message += "<sip:a@h>";
        break;
      }
      case 2:
        // No display name: an address alone or in angle brackets.
        *message += HeaderName(r);
        *message += r.Next() & 1 ? "<sip:a@h>;tag=\"" + std::string(300, 'x') + "\"" : "sip:" + std::string(300, 'y') + "@h";
        break;
      case 3: {
        // Other headers' names do not count, nor a "From:" in a value.
        static const char* const kOthers[] = {"Contact: ", "P-Asserted-Identity: ", "X-From: ", "Reply-To: ",
                                              "Fromage: ", "Subject: From: ", "Refer-To:", "Via: "};
        *message += kOthers[r.Next() % 8];
        (void)QuotedName(r, eol, message);
        *message += " <sip:c@h>";
        break;
      }
      case 4:
        // Another message after the empty line: its names count as well.
        *message += eol + kStarts[r.Next() % 4];
        break;
      default:
        *message += "Call-ID: " + std::to_string(r.Next());
        break;
    }
    *message += eol;
  }
  // The empty line may be missing: the message is then cut short.
  if (r.Next() & 1) *message += eol;
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  {
    // The bytes as a block of exactly their length: a read past them is an
    // overrun the sanitizer reports.
    std::unique_ptr<char[]> datagram(new char[size ? size : 1]);
    if (size) std::memcpy(datagram.get(), data, size);
    if (SipLongestDisplayName(datagram.get(), size) > size) __builtin_trap();
    volatile size_t fault = SipDatagramFault(datagram.get(), size).size();
    (void)fault;
  }
  Recipe recipe{data, size};
  std::string message;
  const size_t longest = BuildMessage(recipe, &message);
  if (SipLongestDisplayName(message.data(), message.size()) != longest) __builtin_trap();
  // A name past the limit is the reason given, whatever else is wrong.
  const std::string fault = SipDatagramFault(message.data(), message.size());
  if ((longest > 255) != (fault == "a display name of " + std::to_string(longest) + " bytes")) __builtin_trap();
  return 0;
}
