// What the mail built-ins ask of the mail client (a higher layer), set by
// its seams at start-up; null: nothing is done.
#pragma once

#include <string>

// TESTMAILPARSE: reads the file as a mail and releases the result.
extern bool (*gTestMailParseHook)(const std::string& path);
// ReceiveEmailInArea: parses the raw mail and delivers it at once.
extern void (*gReceiveEmailHook)(const std::string& raw);
