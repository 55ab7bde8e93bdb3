#include "server/s4records_rest.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dblog.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4regdefs.h"
#include "records/m4starsearch.h"
#include "server/s4reception.h"
#include "users/u4access.h"
#include "users/u4userimage.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The register named at the start of the request; null when unknown.
FileDesc2* RequestRegister(mem_reader& in) {
  hstring name;
  in.get_string(name);
  hstring cut;
  name.left(255, cut);
  FileDesc2* reg = in.failed ? nullptr : NameToVc(gdefsp, cut);
  return reg && RequestAccessRefused(reg->cname, false) ? nullptr : reg;  // the user's access level 5
}

// A zero-filled image of the register, freed with everything it owns.

// Request 69: register, key name, pattern, field number (int32), field
// type (int16), start record id, skip flag. Reply: result, position,
// record id, record. A field number outside the register's field table,
// or of a password (users/u4userimage.h), is refused.
int16_t DoStarSearch(mem_reader& in, m4area* out) {
  FileDesc2* reg = RequestRegister(in);
  if (!reg) return kStatusNotAllowed;
  char key[256];
  in.get_cstring(key, 255);
  unsigned char pattern[256];
  in.get_to_pstring(pattern, 255);
  const int32_t fieldNr = in.get_long();
  const int16_t fieldType = in.get_int();
  int32_t recid = in.get_long();
  const bool skip = in.get_bool();
  if (!in.complete() || fieldNr < 0 || fieldNr >= reg->fieldCount) {
    M4Trace("mpStarSearch refused: bad field number or request", &fieldNr, M4Long, 0);
    return kStatusNotAllowed;
  }
  // A search over a password would tell it a pattern at a time.
  const unsigned char* fieldName = FileFields(reg)[fieldNr].name;
  if (SecretRecordField(reg, std::string(reinterpret_cast<const char*>(fieldName + 1), fieldName[0]).c_str())) {
    M4Trace("mpStarSearch refused: the field is a password", &fieldNr, M4Long, 0);
    return kStatusNotAllowed;
  }
  ZeroedImage image(reg);
  int32_t position = -1;
  bool r = Do_StarSearch(reg, key, image.get(), pattern, fieldNr, fieldType, &position, &recid, skip);
  // Limited access: a hit the session may not see is passed over.
  while (r && !SessionMaySeeRecord(reg, image.get()))
    r = Do_StarSearch(reg, key, image.get(), pattern, fieldNr, fieldType, &position, &recid, true);
  if (!r && !SessionMaySeeRecord(reg, image.get())) RecordClear(reg, image.get());
  ROSendInt(out, r);
  ROSendLong(out, position);
  ROSendRecid(out, recid);
  ROSendPost(out, reg, image.get());
  return kStatusOK;
}

}  // namespace

bool IsRecordsRestRequest(int16_t type) {
  return type == mpStarSearch || type == mpServerEnv || type == mpClientPoll || type == mpClientPollNW ||
         type == mpGetRegDefsAsync;
}

int16_t DoRecordsRestRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpStarSearch: return DoStarSearch(in, out);
    // Request 54: the server's free disk space and database size, in
    // kilobytes, two int32.
    case mpServerEnv:
      Do_SetFreeDiskSpace();
      ROSendLong(out, FreeDiskSpace());
      ROSendLong(out, DatabaseSizeKB());
      return kStatusOK;
    // The polls keep the connection busy: an empty answer.
    case mpClientPoll:
    case mpClientPollNW: return kStatusOK;
    // Request 119: the applications and register definitions.
    case mpGetRegDefsAsync: WriteRegDefs(out); return kStatusOK;
  }
  return kStatusNotAllowed;
}
