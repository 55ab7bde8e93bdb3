// Mail messages and MIME entities read into records: email (a message with
// its addresses, subject and top entity) and mime_unit (one entity with its
// parts). The mail client parses every fetched message with email::parse
// and stores it; the storing is its own.
//
// The readers take text from outside and never fail as a whole: they keep
// what they could read. Header lines must end in CR LF (continuation lines
// are joined, see instream::get_mimeline); a line that does not ends the
// header block. Header names are matched ignoring case through the token
// table (m4hdrfield.h); headers apply in the order they arrive, a later one
// adding to a list or replacing a single value.
//
// Bounds for hostile input: multipart entities nest at most kMimeMaxDepth
// deep and hold at most kMimeMaxParts parts; beyond either the parse stops
// with one problem line "mime problem: " in the log. A single-part body
// keeps at most kMimeMaxBody bytes. What a bound or a part without its
// closing delimiter left out is noted (email::cut), so that the caller
// can keep the message whole elsewhere.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "base/m4handle.h"
#include "base/m4strlist.h"
#include "values/m4hdrfield.h"

struct instream;

constexpr int kMimeMaxParts = 10000;
constexpr int kMimeMaxBody = 25000000;

// One MIME entity. A zero-filled unit is empty: all ids 0, strings empty.
// Ids are -2 for texts that are not in the token table.
struct mime_unit {
  mime_unit* parts = nullptr;  // part_count units, by value, owned
  int32_t part_count = 0;
  int32_t content_length = 0;  // Content-Length, when given
  token_id media_type = 0;     // of Content-Type: kTokMultipart, kTokText, ...
  token_id media_subtype = 0;  // of Content-Type: kTokPlain, "html", ...
  token_id disposition = 0;    // of Content-Disposition: "attachment", "inline"
  token_id transfer_encoding = 0;
  m4handle body;     // the decoded body of a single-part entity
  hstring boundary;  // "--" and the boundary parameter
  // The decoded name parameter of Content-Type or filename parameter of
  // Content-Disposition, whichever came last; " (too large, data
  // truncated)" is appended when the body was cut.
  hstring file_name;
  hstring content_id;  // Content-ID without one pair of angle brackets
  hstring charset;     // the charset parameter of Content-Type

  mime_unit() = default;
  mime_unit(const mime_unit&) = delete;
  mime_unit& operator=(const mime_unit&) = delete;
  // Frees the parts (recursively), the body and the strings.
  ~mime_unit();

  // Reads the entity's header lines and then its body.
  void parse(instream& stream);
  // Reads the body from the stream's position: the parts of a multipart
  // entity, otherwise the body decoded from its transfer encoding. *cut is
  // set when something of it was left out (a bound, a part without its
  // delimiter, a body cut short).
  void parse_body(instream& stream);
  void parse_body(instream& stream, bool* cut);
  // Applies one header value (untrimmed) of the header with token id.
  void parse_header_attribute(token_id id, const hstring& value);
  void parse_content_type(const hstring& value);
  void parse_content_disposition(const hstring& value);

 private:
  struct parse_state {
    int depth = 0;
    bool stopped = false;
    bool cut = false;  // something was left out
  };
  void parse(instream& stream, parse_state& state);
  void parse_body(instream& stream, parse_state& state);
  void parse_parts(instream& stream, parse_state& state);
  void take_single_body(instream& stream, parse_state& state);
};

// One parsed mail message. A zero-filled record is empty.
struct email {
  mime_unit top_unit;  // the message's own MIME values, body and parts
  uint8_t is_mime = 0;    // a Content-Type, -Transfer-Encoding, -Disposition or MIME-Version came
  uint8_t is_bounce = 0;  // Return-Path was exactly "<>"
  m4handle raw_body;      // the body of a message without MIME headers
  hstring message_id;     // Message-ID, trimmed, angle brackets kept
  hstring sender;         // the first address of Sender, decoded
  // From (the whole value, trimmed and decoded), then the addresses of
  // Reply-To and Resent-Reply-To.
  hstring_list from_list;
  hstring_list to_list;  // To and Resent-To
  // Cc, Bcc, Resent-Cc, Resent-Bcc, Deliverd-To, X-Delivered-To,
  // X-Envelope-To, X-Rcpt-To, X-Recipient and the "for <" part of Received.
  hstring_list cc_list;
  hstring_list fourth_list;  // left empty here; the mail client's own
  hstring subject;           // exactly as received after the colon
  hstring auto_submitted;    // Auto-Submitted, trimmed
  // Not all of the message is in the parts and bodies above: the parse met
  // a bound, a part without its delimiter or a body cut short.
  uint8_t cut = 0;

  email() = default;
  email(const email&) = delete;
  email& operator=(const email&) = delete;

  // The token id of the header name of line (before its first colon,
  // trimmed and lower-cased), -2 when unknown or when line has no colon
  // after its first byte. The name and the colon are removed from line,
  // leaving the untrimmed value; without a name line is unchanged.
  static token_id get_header_field(hstring& line);
  // Reads the header lines, then the body: the top unit's parts or body
  // for a MIME message, otherwise the raw body.
  void parse(instream& stream);
  // Applies one header line.
  void parse_header_line(hstring& line);
};
