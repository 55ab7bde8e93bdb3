// Fuzz target of the mail, MIME and HTTP-header readers: any bytes must be
// read as a mail message, as a MIME entity, as a fetched mail turned into
// a mail record's values (its part files removed again), by the older
// line-by-line reader, through the mail codecs, the HTML-to-text converter
// and as an HTTP header block without a crash, a hang, a read
// outside the input or a backwards move.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "fuzz_init.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailcodec.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"
#include "mail/n4sgml.h"
#include "values/instream.h"
#include "values/m4httphdr.h"
#include "values/m4mime.h"

namespace {

int64_t Walk(const mime_unit& unit) {
  int64_t sum = unit.body.length() + unit.file_name.length() + unit.boundary.length();
  for (int i = 0; i < unit.part_count; i++) sum += Walk(unit.parts[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  int n = int(size);
  {
    email mail;
    instream s(data, n);  // over the fuzzer's own buffer: overreads show
    mail.parse(s);
    volatile int64_t sink = Walk(mail.top_unit) + mail.raw_body.length() + mail.from_list.count;
    (void)sink;
  }
  {
    mime_unit unit;
    instream s(data, n);
    unit.parse(s);
    volatile int64_t sink = Walk(unit);
    (void)sink;
  }
  {
    std::string raw(reinterpret_cast<const char*>(data), size);
    incoming_email mail;
    ParseIncomingEMail(raw, &mail);
    DiscardIncomingEMail(&mail);
    ExtMessage old;
    DecodeOldMessageText(raw, &old);
    if (old.subject.size() > 255 || old.messageId.size() > 255) __builtin_trap();
    DisposeHeader(1, &old, true);
    sgml state;
    InitSGML(&state);
    std::string plain;
    ProcessSGML(&state, raw.substr(0, 65536), plain);
    // The codecs over a zero-ended copy.
    std::string text = raw.substr(0, 4096);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    std::string out(text.size() * 4 + 64, '\0');
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.c_str());
    encoded_text(&cursor, true, out.data(), int(out.size()), hstring());
    cursor = reinterpret_cast<const unsigned char*>(text.c_str());
    encoded_word(&cursor, true, out.data(), int(out.size()));
    // Header words: a plain text of at most 255 bytes, encoded words of at
    // most 75 characters each, one per folded line.
    const std::string words = encode_string(reinterpret_cast<const unsigned char*>(text.c_str()));
    for (size_t at = 0; at < words.size();) {
      const size_t end = words.find("\r\n ", at);
      const std::string piece = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
      const size_t open = piece.find("=?UTF-8?Q?");
      if (open == std::string::npos ? piece.size() > 255 : piece.size() - open > 75) __builtin_trap();
      at = end == std::string::npos ? words.size() : end + 3;
    }
  }
  {
    instream s(data, n);
    uint8_t keepalive = 0;
    int32_t length = GetContentLengthAndKeepalive(s, keepalive);
    if (length < -2) __builtin_trap();
    if (s.position < 0 || s.position > s.last + 1) __builtin_trap();
  }
  return 0;
}
