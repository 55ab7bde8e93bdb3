#include "net/s4bonjourtxt.h"

#include <strings.h>

#include <cstring>

namespace {

void add_pair(std::string& out, const char* key, const std::string& value) {
  std::string item = std::string(key) + "=" + value;
  if (item.size() > 255) item.resize(255);
  if (out.size() + 1 + item.size() > size_t(kDiscoveryTxtMax)) return;
  out.push_back(char(uint8_t(item.size())));
  out += item;
}

// Whether the string [at, at + n) holds key (any case) followed by '=' or
// its end; value_at/value_len give the value then.
bool key_matches(const unsigned char* at, int n, const char* key, int* value_at, int* value_len) {
  int key_len = int(std::strlen(key));
  if (n < key_len || strncasecmp(reinterpret_cast<const char*>(at), key, size_t(key_len)) != 0) return false;
  if (n == key_len) {
    *value_at = n;
    *value_len = 0;
    return true;
  }
  if (at[key_len] != '=') return false;
  *value_at = key_len + 1;
  *value_len = n - key_len - 1;
  return true;
}

// port = 1*5DIGIT, 1..65535; anything else is no port.
bool parse_port(const std::string& text, int32_t* port) {
  if (text.empty() || text.size() > 5) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

std::string BuildDiscoveryTxt(int port, const std::string& dbid, const std::string& desc) {
  std::string out;
  add_pair(out, "port", std::to_string(port));
  add_pair(out, "dbid", dbid);
  add_pair(out, "desc", desc);
  add_pair(out, "dbver", kDiscoveryDbVer);
  add_pair(out, "protver", kDiscoveryProtVer);
  return out;
}

DiscoveryTxt ParseDiscoveryTxt(const unsigned char* txt, int length) {
  DiscoveryTxt out;
  if (!txt || length <= 0) return out;
  bool have_dbid = false, have_desc = false, have_port = false;
  int pos = 0;
  while (pos < length) {
    int n = txt[pos];
    if (n > length - pos - 1) break;  // runs past the end: damaged
    const unsigned char* at = txt + pos + 1;
    int value_at = 0, value_len = 0;
    auto take = [&](const char* key, bool& have, std::string& into) {
      if (have || !key_matches(at, n, key, &value_at, &value_len)) return;
      into.assign(reinterpret_cast<const char*>(at + value_at), size_t(value_len));
      have = true;
    };
    take("dbid", have_dbid, out.dbid);
    take("desc", have_desc, out.desc);
    take("port", have_port, out.port_text);
    pos += 1 + n;
  }
  out.port_ok = parse_port(out.port_text, &out.port);
  return out;
}
