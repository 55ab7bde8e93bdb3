// Byte-level text codecs (Base64, quoted-printable, uudecode) of mail,
// attachments, digests and web code: free functions over C buffers. The decoders read zero-terminated input through
// a moving cursor (the address of a pointer into the text) and work on one
// line at a time: line ends stop them, and the callers feed them line by
// line. None of them allocates; output that does not fit is dropped, never
// written past the stated size.
#pragma once

// ---- Base64 (RFC 4648 alphabet "A".."Z", "a".."z", "0".."9", "+", "/";
// pad "=") ----

// Writes the Base64 form of count bytes and a zero byte to out and returns
// the number of characters, 4 for every started group of three bytes; no
// line breaks. With a null out only that number is returned. out_size is
// not consulted: out needs 4 * ceil(count / 3) + 1 bytes.
int encode_base64(const unsigned char* data, int count, char* out, int out_size);
// The Base64 form of count bytes as the lines of a mail body: each 48
// bytes make a line of 64 characters, every line (the last, shorter one
// too) ends with CR LF. Returns the characters written; out needs
// 66 * ceil(count / 48) bytes. Nothing else is written (no zero byte).
int encode_base64_lines(const unsigned char* data, int count, char* out);

// Decodes one line of Base64 text at *cursor into out and returns the
// number of bytes stored, or -1 at an invalid byte (the cursor on it).
// Groups of four significant characters are read; blank and TAB are
// skipped anywhere. A zero byte, CR, LF or "?" at the start of a group ends
// the text (the cursor stays on it); CR, LF or "?" inside a group ends it
// too, after one further byte that holds the group's leftover bits. "=" in
// the third place must be followed by "=" or the end (the cursor then
// stands after them); "=" in the fourth place ends decoding with the
// cursor on it; "=" earlier, and any byte outside these classes (a zero
// byte inside a group included), is invalid. At most out_size - 1 bytes
// are stored, always followed by a zero byte; the rest is decoded and
// dropped. out_size 0 sets *cursor to null and gives 0; a null out only
// walks the text and gives 0 or -1.
int decode_base64(const unsigned char** cursor, unsigned char* out, int out_size);

// ---- Quoted-printable ----

// Decodes quoted-printable text at *cursor up to its zero byte into out
// and returns the number of bytes stored. "=" followed by CR LF, or by CR
// alone, is a soft line break; "=" and two hexadecimal digits (either
// case) give that byte; any other "=" ends decoding, the cursor on the
// first byte after "=" that is not a valid digit (a bare LF after "=" is no
// soft break). With header_mode set (RFC 2047 "Q"), "?" ends decoding with
// the cursor on it and "_" gives a blank. Every other byte, line ends
// included, is copied. At most out_size - 1 bytes are stored, then a zero
// byte; the rest is read and dropped. A null out only walks the text.
int decode_quoted_printable(const unsigned char** cursor, int header_mode, unsigned char* out, int out_size);

// ---- uuencode ----

// Decodes one uuencoded line at *cursor. Bytes 1..32 before it are
// skipped; a zero byte or a byte above 96 there (the "b" of "begin", the
// "e" of "end") gives 0. The first byte gives the line's byte count
// ((c - 32) mod 64); each further character is worth (c - 32) mod 64 (so
// "`" is 0), bytes 1..32 between them are skipped, and every four give
// three bytes. Decoding stops when the count is reached (the cursor on the
// last character used) or early at a zero byte or a byte above 96.
// Returns the number of bytes decoded; only those at positions below
// out_size are stored, with no zero byte after them.
int uudecode(const unsigned char** cursor, unsigned char* out, int out_size);
