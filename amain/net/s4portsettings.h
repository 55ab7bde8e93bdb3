// The server's port settings, loaded at company start: the main port,
// the handset-application link, the web and HTTPS servers, the
// line-command protocol. The network layer opens its listeners from them.
#pragma once

#include <cstdint>

// Stand-in until the company start reads them: everything off until
// SetServerPortSettings.
struct ServerPortSettings {
  int32_t mainPort = 0;       // 0: none
  bool handsetLink = false;
  int32_t handsetPort = 0;
  bool webServer = false;
  int32_t webPort = 0;
  bool https = false;
  int32_t httpsPort = 0;
  bool lineCommands = false;  // the line-command protocol is switched on
  int32_t lineCommandPort = 0;
};
// Read and set from any thread (under the settings' own mutex).
ServerPortSettings GetServerPortSettings();
void SetServerPortSettings(const ServerPortSettings& settings);
