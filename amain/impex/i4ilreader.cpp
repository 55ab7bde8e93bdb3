#include "impex/i4ilreader.h"

#include "impex/i4escape.h"

M4ImportText M4ILStart(const char* bytes, size_t size) {
  M4ImportText in;
  in.bytes = bytes;
  in.size = bytes ? size : 0;
  return in;
}

std::string M4ILGet(M4ImportText& in, size_t max) {
  std::string field;
  if (in.lineEnded || in.at >= in.size) return field;
  size_t start = in.at;
  while (in.at < in.size && in.bytes[in.at] != '\t' && in.bytes[in.at] != '\r' && in.bytes[in.at] != '\n') in.at++;
  size_t n = in.at - start;
  field.assign(in.bytes + start, n < max ? n : max);
  if (const int mode = ImportEscapeMode()) field = FixupImportEscapes(field, mode);
  if (in.at < in.size && in.bytes[in.at] == '\t') {
    in.at++;
  } else {
    // The line end stays where it is: M4SkipToEOL passes over it.
    in.lineEnded = true;
  }
  return field;
}

void M4SkipToEOL(M4ImportText& in) {
  while (in.at < in.size && in.bytes[in.at] != '\r' && in.bytes[in.at] != '\n') in.at++;
  if (in.at < in.size && in.bytes[in.at] == '\r') in.at++;
  if (in.at < in.size && in.bytes[in.at] == '\n') in.at++;
  in.lineEnded = false;
}

bool M4ILAtEnd(const M4ImportText& in) { return in.at >= in.size; }

bool M4ILLineBlank(const M4ImportText& in) {
  size_t i = in.at;
  while (i < in.size && in.bytes[i] == '\t') i++;
  return i >= in.size || in.bytes[i] == '\r' || in.bytes[i] == '\n' || in.bytes[i] == '\v';
}
