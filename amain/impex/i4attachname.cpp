#include "impex/i4attachname.h"

#include "base/hstring.h"
#include "files/f4folder.h"
#include "records/m4record.h"
#include "values/m4textsearch.h"

void GetAttachName(const record& attachment, hstring& name) {
  m4_uuid_t id{};
  if (attachment.field_offset("UUID") >= 0) attachment.get_uuid("UUID", &id);
  UUIDToStr(&id, name, true);
}

bool FindAttachmentFile(const hstring& name, hstring& path) {
  for (const char* folder : {"Attach/", "Attach2/"}) {
    hstring candidate;
    candidate.copyc(folder);
    candidate.cat(name);
    if (F4FileExists(candidate)) {
      path = candidate;
      return true;
    }
  }
  path = hstring();
  return false;
}
