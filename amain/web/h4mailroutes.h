// The web routes of the mail client: the read-tracking image of sent HTML
// mails ("SetExternalMailReadFlag/<mail number>[/<address>]/img.png").
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

// True when path is the read-tracking route.
bool IsMailReadFlagRoute(const std::string& path);
// Answers 200 with a transparent 1x1 GIF that no cache keeps, and records
// the read flag (gMailReadFlagHook) for a mail number that parses.
void ServeMailReadFlag(socket_ref socket, const std::string& path, uint8_t* keep);
