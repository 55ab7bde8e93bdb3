// Telling the recipients' sessions of a new or changed mail record, and
// the read flags of sent mails that their readers' mail programs report.
//
// Stand-in until the mail queue and sessions exist: nothing to tell.
#pragma once

#include <cstdint>
#include <string>

void OnInsertMail(const void* mailImage);

// A sent mail was shown by its reader (the read-tracking image): records
// the flag when the mail exists (gExternalMailReadHook; none: nothing).
extern bool (*gExternalMailReadHook)(int32_t serNr, const std::string& address);
void MarkExternalMailRead(int32_t serNr, const std::string& address);
