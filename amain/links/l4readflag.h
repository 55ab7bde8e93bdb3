// Read flags of mails: the register "MailReadVc" holds one record per mail,
// mailbox and kind (its fields in this order: the mail's serial number, the
// mailbox number, the kind, the date, the time; and "Comment").
#pragma once

#include <cstdint>
#include <string>

// Adds a read flag of the kind for the mail in the current slot's mailbox,
// dated now, unless a flag with the same main key exists. Nothing is
// written while the whole database is locked, or when the register is not
// defined. Kind 6 (sent) is dated one second later. True when a flag was
// added.
bool SetReadFlag(int32_t serial, int16_t kind, const std::string& comment);
