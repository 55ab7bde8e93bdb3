// The bytes of a whole gzip stream, for replies sent compressed.
#pragma once

#include <zlib.h>

#include <string>

namespace webtest {

inline std::string Gunzip(const std::string& bytes) {
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  char buffer[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not a whole gzip stream>";
}

}  // namespace webtest
