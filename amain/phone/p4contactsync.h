// The rows of a contact-sync record ("ContactSyncVc"): one row per exchanged
// property, "Label" (the property's path), "Value" (its text as last
// exchanged) and "Mapping" (the contact field it feeds, empty for none).
// Used by the handset contact exchange and the desktop address book.
#pragma once

#include <string>

class record;

// Nothing for an empty label; otherwise the first row carrying the label
// is removed and a row with the label, value and mapping appended, so a
// label written this way is carried by one row.
void AddContactProperty(const std::string& label, const std::string& value, const std::string& mapping,
                        record& sync);
