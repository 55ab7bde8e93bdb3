// The mail-specific text codecs: RFC 2047 encoded words in mail headers.
// The byte-level codecs they use (Base64, quoted-printable) are in
// values/m4codec.h.
#pragma once

#include <string>

// ---- RFC 2047 encoded words in mail headers ----

class hstring;

// Decodes one encoded word ("=?" charset "?" B or Q "?" text "?=") at
// *cursor, after blanks and TABs when skip_blanks is set: 1 when one was
// recognised, the cursor past it and past one blank right after it; else
// 0 with the cursor unchanged. Only the first 31 characters of the charset
// name count; "=??" means UTF-8. The text, converted to UTF-8 (at most 255
// bytes), goes to out as a C string cut to out_size - 1 bytes when
// out_size is positive; a null out only recognises.
int encoded_word(const unsigned char** cursor, bool skip_blanks, char* out, int out_size);
// Decodes a header value up to its zero byte into out as UTF-8, after
// blanks and TABs when skip_leading_blanks is set: encoded words are
// decoded (two words joined by one blank lose it); every other byte is
// copied when charset is empty, else converted from charset. out is a C
// string of at most out_size bytes with its zero; a non-positive out_size
// means no limit (the caller sizes out). Returns the bytes written.
int encoded_text(const unsigned char** cursor, bool skip_leading_blanks, char* out, int out_size,
                 const hstring& charset);

// ---- Default encodings ----

// The company's database and mail encodings ("CYBlock" fields
// "DBEncoding" and "DefMailEncoding", at most 255 bytes each); empty ones
// become "macintosh" and "ISO-8859-1". A null pointer is not filled.
void GetEncodings(std::string* db_encoding, std::string* mail_encoding);
