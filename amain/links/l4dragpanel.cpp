#include "links/l4dragpanel.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/hstring.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "users/u4viewfilter.h"
#include "wire/c4writers.h"

bool Do_WASpecMenu(FileDesc2* source, FileDesc2*, const std::vector<int32_t>& ids, int32_t) {
  if (!source || ids.empty()) return false;
  M4Handle image = static_cast<M4Handle>(m4malloc(source->recLength > 0 ? source->recLength : 8));
  std::memset(image, 0, size_t(source->recLength > 0 ? source->recLength : 8));
  bool found = false;
  // An id of another company's record is not found, nor one of a record
  // the session's limited access hides.
  for (int32_t id : ids)
    found = RecordIdOfThreadCompany(source, id) && m4_ReadPostIDNr(source, id, image) &&
            SessionMaySeeRecord(source, image);
  DisposePost(source, &image);
  return found;
}
