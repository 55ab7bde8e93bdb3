// Fuzz target of the header parsers and the format scanner: any bytes must
// go through the lexer, addresses, Content-Type values, dates, the line
// reader (plain and unfolding) and the scanner's formats without a crash,
// a hang or a read past the text's end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_init.h"
#include "mail/n4parsef.h"
#include "mail/n4rfc822.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  // A zero-terminated copy of exactly the input's length: overreads show.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  size_t sink = 0;
  {
    const char* cursor = text.data();
    char token[256];
    for (int i = 0; i < 4096; i++) {
      const char* before = cursor;
      const int t = get_hdr_simple(&cursor, token);
      sink += size_t(t + 2);
      if (t == kLexEnd || cursor == before) break;
    }
  }
  {
    const char* cursor = text.data();
    std::vector<std::string> list;
    (void)addresses(&cursor, 1, &list);
    sink += list.size();
    cursor = text.data();
    std::string one;
    sink += size_t(mailbox(&cursor, &one)) + size_t(addr_spec(&cursor, &one));
  }
  {
    ContentType ct;
    const char* cursor = text.data();
    sink += get_ContentType(&cursor, &ct) ? 1 : 0;
    DateM4TimeZoneRec date;
    cursor = text.data();
    sink += size_t(date_time(&cursor, &date));
    int h, m, s, month;
    int32_t zone;
    cursor = text.data();
    sink += size_t(getTime(&cursor, &h, &m, &s, &zone));
    cursor = text.data();
    sink += size_t(getNamedMonth(&cursor, &month));
  }
  for (bool unfold : {false, true}) {
    byte_stream stream;
    stream.next = data;
    stream.count = int(size);
    std::vector<char> buffer;
    bool crlf = false;
    for (int i = 0; i < 100000; i++) {
      const int end = get_line(&stream, 0, unfold, buffer, &crlf);
      if (end < 0) break;
      sink += size_t(end);
    }
  }
  {
    // Formats with bounded fields only (the scanner's buffers are the
    // caller's to size).
    int32_t a = 0, b = 0;
    int16_t c = 0;
    char word[300];
    sink += size_t(parsef(text.data(), "+OK %d %d", &a, &b));
    sink += size_t(parsef(text.data(), "<%255s>", word));
    sink += size_t(parsef(text.data(), "=%dL", &a));
    sink += size_t(parsef(text.data(), "%hx%*s %255[^ ]", &c, word));
    sink += size_t(parsef(text.data(), "%%%3c%255[a-z]", word, word + 8));
  }
  volatile size_t keep = sink;
  (void)keep;
  return 0;
}
