// The archive list of a record (everything linked to it) and the mail
// view's small look-ups: mailbox names and mail tags.
//
// Archive-list image (frozen; wire writers of wire/c4writers): a 32-bit
// big-endian row count, then per row: paste kind (16; the link's
// "LinkType"), display text (length-byte string: the linked record's
// readable identifier), the linked record's identifier (string), the
// link's comment (string), two empty length-byte strings, the icon (32-bit
// -1: record icons are not kept yet).
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;
struct m4area;

// The archive list of the record the identifier names: the "RLinkVc"
// links from it, then, when backLinks is not empty, a "---" row and the
// links to it. No row: one placeholder row of the user-interface text. *out
// (freed first) receives the image, which the caller frees.
void Do_FillArchiveWindow(handle_dummy_struct** out, const hstring& id, const hstring& backLinks,
                          const hstring& windowClass);
// Looks the name up among the mailboxes ("ConfVc", key "AddrName"): an
// exact name is found as it stands; otherwise the first open mailbox from
// the name's first word on whose "AddrName" begins with that word and
// holds every word of the name (case ignored) gives the name. False (name
// unchanged) for an empty name or no match.
bool Do_FindMailBoxName(hstring& name);
// The number of "MailTagVc" records, then each in main-key order (a
// packed record); 0 without the register.
void Do_GetMailTagsServer(m4area* out);
