// The text of HTTP message heads as the program's HTTP clients read and
// write it: header values and lines, the status line, header fields, the
// content length and chunked bodies. Plain functions over bytes, shared by
// the web requests (mail/n4webreq.h) and the blocking downloads
// (mail/n4httpdl.h).
#pragma once

#include <cstdint>
#include <string>

// Whether text may stand in a request line or a header value: no CR, LF
// or NUL.
bool ValidHeaderValue(const std::string& text);

// Whether extra header text is a set of lines "Name: value" separated by
// CR LF (or LF), with no NUL and no bare CR.
bool ValidHeaderLines(const std::string& text);

// Parses "HTTP/major.minor status" at the start of text; false when the
// three numbers are not there.
bool GetHttpResponseHeader(const char* text, int length, int* major, int* minor, int* status);

// Reply header fields. Names are matched without regard to case at the
// start of a header line, with optional blanks before and after the colon;
// the value has its outer blanks removed. False when the field is absent.
bool HttpHeaderValue(const char* head, int64_t length, const char* name, std::string* value);

// The Content-Length of a reply header: 1 with *announced set, 0 when the
// field is absent, -1 when it is not a plain decimal number within cap
// (negative, too large, other characters).
int HttpContentLength(const char* head, int64_t length, int64_t cap, int64_t* announced);

// A chunk-size line (without its CR LF): hexadecimal digits, optional
// blanks, then nothing or a ";" extension. False when malformed or over cap.
bool ParseChunkSizeLine(const char* line, int64_t length, int64_t cap, int64_t* size);

// Decodes a chunked body (appended to out when given): 1 complete up to
// its last chunk, 0 incomplete (more bytes needed, or the stream ended
// early), -1 malformed (a bad size line, a chunk without its CR LF, the
// total over cap).
int DecodeChunkedBody(const char* bytes, int64_t length, int64_t cap, std::string* out);
