// Text helpers of imports and exports that scripts reach directly: dates
// as text, Base64 of whole areas, and files appended to areas.
#pragma once

class hstring;
struct m4area;

// Whether the text is a date in the calling thread's date order: digits
// separated by "-", ".", "/", "," or blanks, read as a year, a month of
// 1..12 and a day within that month.
bool StringIsDate(const hstring& text);

// dst is emptied and receives the Base64 (RFC 4648, "=" padding, no line
// breaks) of src's whole content. src and dst may be the same area.
void AreaBase64Encode(const m4area* src, m4area* dst);
// dst is emptied and receives the bytes the Base64 text of src decodes to;
// blanks and line breaks are skipped, and a byte outside the alphabet
// leaves dst empty. src and dst may be the same area.
void AreaBase64Decode(const m4area* src, m4area* dst);

// The text with its backslash escapes resolved: \n, \r, \t, \0, \\, \",
// \' and \xHH (two hexadecimal digits); a backslash before any other
// byte, or at the end, stays as it is.
void ResolveBackslashEscapes(const hstring& in, hstring& out);

// Appends the whole file to the area: as it is, or as Base64 (RFC 4648)
// in groups of 48 bytes (64 characters), each followed by a line feed when
// lineBreaks. The file is read a piece at a time. False (the area
// unchanged) when it cannot be read. path is a length-byte string.
bool AddFileToArea(const unsigned char* path, m4area* area, bool base64 = false, bool lineBreaks = false);
