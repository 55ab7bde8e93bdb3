// The TXT record a server announces itself with, and the reader of the
// TXT records that discovery finds on the network.
//
// Format (DNS-SD TXT rdata, frozen: peers of every version read it): a
// sequence of strings, each one length byte (0..255) followed by that many
// bytes "key=value". A server writes these keys in this order:
//   "port"    the client port, decimal
//   "dbid"    the database identifier, 32 upper-case hexadecimal digits
//   "desc"    the name of the first company
//   "dbver"   "8532"
//   "protver" "8532"
// Keys compare without regard to case; the first string with a key counts.
#pragma once

#include <cstdint>
#include <string>

// The record is built in a buffer of this size; a string longer than 255
// bytes is cut to 255 (the values used here are always shorter).
constexpr int kDiscoveryTxtMax = 1000;
constexpr const char* kDiscoveryDbVer = "8532";
constexpr const char* kDiscoveryProtVer = "8532";

// The TXT rdata of a server's announcement.
std::string BuildDiscoveryTxt(int port, const std::string& dbid, const std::string& desc);

// What a found server's TXT record says. Absent keys give empty texts.
struct DiscoveryTxt {
  std::string dbid;
  std::string desc;
  std::string port_text;
  int32_t port = 0;  // 1..65535 when port_ok
  bool port_ok = false;
};

// Reads TXT rdata from outside. Never reads past length; a string whose
// length byte runs past the end ends the record (what came before counts).
DiscoveryTxt ParseDiscoveryTxt(const unsigned char* txt, int length);
