// The name and the file of an attachment (an "Attach2Vc" record): the
// grouped text of its "UUID", found in "Attach/" or "Attach2/" of the
// working folder (impex/i4attach has the file format).
#pragma once

class hstring;
class record;

// The grouped text of the attachment's "UUID".
void GetAttachName(const record& attachment, hstring& name);
// "Attach/" + name when that file exists, else "Attach2/" + name when that
// exists; else false and an empty path.
bool FindAttachmentFile(const hstring& name, hstring& path);
