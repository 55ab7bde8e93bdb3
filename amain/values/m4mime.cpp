#include "values/m4mime.h"

#include <cstring>
#include <new>

#include "base/m4alloc.h"
#include "values/m4textsearch.h"
#include "values/instream.h"
#include "values/m4parse_int.h"

namespace {

constexpr const char* kProblem = "mime problem: ";

// A quoted parameter value loses its first and last bytes.
void Unquote(hstring& v) {
  int c = v.char_at(0);
  if (c == '\'' || c == '"') v.cut_left(1).cut_right(1);
}

// The id of a trimmed, lower-cased copy of text.
token_id TokenOf(const hstring& text) {
  hstring t(text);
  t.trim().ascii_to_lower();
  return HdrToken(t);
}

// Calls take(name, value) for each "name=value" piece of the
// semicolon-separated parameters after the first piece of header; the name
// trimmed and lower-cased, the value as it stands. Pieces without "=" are
// skipped. first receives the first piece. One pass over the header, so a
// header of many pieces costs no more than its length.
template <class Take>
void ForEachParameter(const hstring& header, hstring& first, Take take) {
  const char* p = header.data();
  int n = header.length();
  int end = header.scan_for_char(';');
  if (end < 0) end = n;
  first.copy_data(p, end);
  hstring name, value;
  for (int start = end + 1; start < n; start = end + 1) {
    const void* semi = memchr(p + start, ';', size_t(n - start));
    end = semi ? int(static_cast<const char*>(semi) - p) : n;
    const void* eq = memchr(p + start, '=', size_t(end - start));
    if (!eq) continue;
    int at = int(static_cast<const char*>(eq) - p);
    name.copy_data(p + start, at - start);
    value.copy_data(p + at + 1, end - at - 1);
    name.trim().ascii_to_lower();
    take(name, value);
  }
}

// Every address in value, in order: get_email_address, and one byte on
// where it yields nothing; each address decoded before it is added.
void AddAddresses(const hstring& value, hstring_list& list) {
  instream s(value);
  hstring address;
  static const hstring kNoCharset;
  while (s.more_input()) {
    s.get_email_address(address);
    if (address.empty()) {
      s.next_char();
      continue;
    }
    address.mail_hdr_decode(kNoCharset);
    list.add(address);
  }
}

// The first address in value, decoded; empty when there is none.
void FirstAddress(const hstring& value, hstring& out) {
  instream s(value);
  out = hstring();
  static const hstring kNoCharset;
  while (s.more_input()) {
    s.get_email_address(out);
    if (!out.empty()) {
      out.mail_hdr_decode(kNoCharset);
      return;
    }
    s.next_char();
  }
}

// Whether the bytes of b stand at the stream's position.
bool BoundaryAt(const instream& s, const hstring& b) {
  if (s.last + 1 - s.position < b.length()) return false;
  return memcmp(s.data + s.position, b.data(), size_t(b.length())) == 0;
}

}  // namespace

mime_unit::~mime_unit() {
  for (int i = 0; i < part_count; i++) parts[i].~mime_unit();
  m4free(parts);
}

// ---- header values ----

void mime_unit::parse_header_attribute(token_id id, const hstring& raw) {
  hstring value(raw);
  value.trim();
  if (id == kTokContentDisposition) {
    parse_content_disposition(value);
  } else if (id == kTokContentId) {
    content_id = value;
    content_id.strip_enclosing_ltgt();
  } else if (id == kTokContentLength) {
    content_length = value.parse_long();
  } else if (id == kTokContentTransferEncoding) {
    transfer_encoding = TokenOf(value);
  } else if (id == kTokContentType) {
    parse_content_type(value);
  }
}

// content-type := type "/" subtype { ";" name "=" value }
void mime_unit::parse_content_type(const hstring& value) {
  hstring media, type, subtype;
  ForEachParameter(value, media, [this](const hstring& name, hstring& v) {
    if (name.eqc("boundary")) {
      Unquote(v);
      boundary.copyc("--").cat(v);
    } else if (name.eqc("charset")) {
      v.trim();
      Unquote(v);
      charset = v;
    } else if (name.eqc("name")) {
      Unquote(v);
      v.mail_hdr_decode(charset);
      file_name = v;
    }
  });
  if (media.split_at_char('/', type, subtype)) {
    media_type = TokenOf(type);
    media_subtype = TokenOf(subtype);
  } else {
    media_type = media_subtype = kHdrNoToken;
  }
}

// content-disposition := type { ";" name "=" value }
void mime_unit::parse_content_disposition(const hstring& value) {
  hstring type;
  ForEachParameter(value, type, [this](const hstring& name, hstring& v) {
    if (!name.eqc("filename")) return;
    static const hstring kNoCharset;
    v.trim();
    Unquote(v);
    v.mail_hdr_decode(kNoCharset);
    file_name = v;
  });
  disposition = TokenOf(type);
}

// ---- entities ----

void mime_unit::parse(instream& s) {
  parse_state state;
  parse(s, state);
}

// entity := { header-line CRLF } CRLF body
void mime_unit::parse(instream& s, parse_state& state) {
  hstring line;
  while (s.get_mimeline(line)) {
    token_id id = email::get_header_field(line);
    parse_header_attribute(id, line);
  }
  parse_body(s, state);
}

void mime_unit::parse_body(instream& s) {
  parse_state state;
  parse_body(s, state);
}

void mime_unit::parse_body(instream& s, bool* cut) {
  parse_state state;
  parse_body(s, state);
  *cut = state.stopped || state.cut;
}

void mime_unit::parse_body(instream& s, parse_state& state) {
  if (media_type == kTokMultipart) {
    parse_parts(s, state);
  } else {
    take_single_body(s, state);
  }
}

// multipart := preamble delimiter { part delimiter } ... where each
// delimiter is a line starting with the boundary, the last one ending "--".
// A part not followed by a delimiter is dropped.
void mime_unit::parse_parts(instream& s, parse_state& state) {
  // Without a boundary every line would read as a delimiter of an empty
  // part; such an entity has no parts.
  if (boundary.empty()) return;
  if (state.depth + 1 >= kMimeMaxDepth) {
    LogParseProblem(kProblem, "parts nested too deeply");
    state.stopped = true;
    return;
  }
  s.skip_until(boundary);
  hstring line;
  s.get_crlfline(line);
  state.depth++;
  while (s.more_input() && !state.stopped) {
    line.cut_left(boundary.length()).trim();
    if (line.endeqc("--")) break;
    int start = s.position;
    instream part = s.get_substream_until(boundary, 0);
    if (s.position == start && !BoundaryAt(s, boundary)) {
      // No further delimiter: what follows is not read as a part.
      if (s.more_input()) state.cut = true;
      break;
    }
    if (part_count >= kMimeMaxParts || !GrowParseArray(&parts, part_count)) {
      LogParseProblem(kProblem, "too many parts");
      state.stopped = true;
      break;
    }
    mime_unit* unit = new (&parts[part_count++]) mime_unit;
    unit->parse(part, state);
    s.get_crlfline(line);
  }
  state.depth--;
}

void mime_unit::take_single_body(instream& s, parse_state& state) {
  if (s.last + 1 - s.position > kMimeMaxBody) {
    s.get(body, kMimeMaxBody);
    file_name.catc(" (too large, data truncated)");
    state.cut = true;
  } else {
    s.get_all(body);
  }
  if (transfer_encoding == kTokBase64) {
    body.base64decode();
  } else if (transfer_encoding == kTokQuotedPrintable) {
    body.qpdecode();
  } else if (transfer_encoding == kTokXUuencode) {
    body.decode_uu();
  }
  if (media_type != kTokText) return;
  if (body.is_only_blanks()) {
    body.clear();
  } else if (media_subtype == kTokPlain) {
    int n = body.length();
    char* normal = static_cast<char*>(m4malloc(n));
    int written = NormalizeLineEndings(reinterpret_cast<const char*>(body.data()), n, normal, n, "\r");
    body.clear();
    body.append(normal, written);
    m4free(normal);
  }
}

// ---- messages ----

token_id email::get_header_field(hstring& line) {
  int colon = line.scan_for_char(':');
  if (colon <= 0) return kHdrNoToken;
  hstring name;
  line.left(colon, name);
  line.cut_left(colon + 1);
  return TokenOf(name);
}

// message := { header-line CRLF } CRLF body
void email::parse(instream& s) {
  hstring line;
  while (s.get_mimeline(line)) parse_header_line(line);
  if (is_mime) {
    bool left_out = false;
    top_unit.parse_body(s, &left_out);
    cut = left_out ? 1 : 0;
  } else {
    s.get_all(raw_body);
  }
}

void email::parse_header_line(hstring& line) {
  static const hstring kNoCharset;
  token_id id = get_header_field(line);
  hstring value;
  switch (id) {
    case kTokBcc:
    case kTokCc:
    case kTokDeliverdTo:
    case kTokResentBcc:
    case kTokResentCc:
    case kTokXDeliveredTo:
    case kTokXEnvelopeTo:
    case kTokXRcptTo:
    case kTokXRecipient:
      AddAddresses(line, cc_list);
      break;
    case kTokContentDisposition:
    case kTokContentTransferEncoding:
    case kTokContentType:
      is_mime = 1;
      top_unit.parse_header_attribute(id, line);
      break;
    case kTokMimeVersion:
      is_mime = 1;
      break;
    case kTokFrom:
      value = line;
      value.trim().mail_hdr_decode(kNoCharset);
      from_list.add(value);
      break;
    case kTokMessageId:
      message_id = line;
      message_id.trim();
      break;
    case kTokReceived: {
      int at = line.pos_of_first("for <");
      if (at >= 0) {
        line.mid(at + 5, line.length(), value);
        int close = value.scan_for_char('>');
        value.left(close < 0 ? 0 : close, value);
        AddAddresses(value, cc_list);
      }
      break;
    }
    case kTokReplyTo:
    case kTokResentReplyTo:
      AddAddresses(line, from_list);
      break;
    case kTokTo:
    case kTokResentTo:
      AddAddresses(line, to_list);
      break;
    case kTokReturnPath:
      value = line;
      if (value.trim().eqc("<>")) is_bounce = 1;
      break;
    case kTokSender:
      FirstAddress(line, sender);
      break;
    case kTokSubject:
      subject = line;
      break;
    case kTokAutoSubmitted:
      auto_submitted = line;
      auto_submitted.trim();
      break;
    default:
      break;
  }
}
