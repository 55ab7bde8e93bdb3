// The least of an outgoing web request that the socket layer reads and
// writes: the client certificate and key a request may present, the server
// name it asks for, and the flag through which the connection's failure
// reaches the request's owner. The HTTP client completes it.
#pragma once

#include <cstdint>
#include <string>

struct WebRequest {
  std::string clientCertFile;   // PEM chain; empty: none
  std::string clientKeyFile;    // PEM key; empty: none
  std::string serverName;       // sent as the TLS host name; empty: the host
  volatile uint8_t connectionFailed = 0;  // set by the socket layer
};
