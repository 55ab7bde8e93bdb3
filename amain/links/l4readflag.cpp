#include "links/l4readflag.h"

#include <ctime>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "values/m4date.h"

namespace {

std::string FieldName(const FieldDesc& f) { return std::string(reinterpret_cast<const char*>(f.name) + 1, f.name[0]); }

}  // namespace

bool SetReadFlag(int32_t serial, int16_t kind, const std::string& comment) {
  if (CompanyLockLevel(0) > 0) return false;
  FileDesc2* reg = NameToVc(gdefsp, "MailReadVc");
  if (!reg || reg->fieldCount < 5) return false;
  const FieldDesc* fields = FileFields(reg);
  if (!fields || fields[0].type != M4Long || fields[1].type != M4Long || fields[2].type != M4Int ||
      fields[3].type != M4Date || fields[4].type != M4Time)
    return false;
  record flag(reg);
  flag.set_long(FieldName(fields[0]).c_str(), serial);
  flag.set_long(FieldName(fields[1]).c_str(), SlotMailboxNo(GetThreadSlotno()));
  flag.set_integer(FieldName(fields[2]).c_str(), kind);
  if (FieldNameDescC(reg, "Comment")) {
    hstring text;
    text.copy_data(comment.data(), int(comment.size()));
    flag.set_string("Comment", text);
  }
  m4date date{};
  M4TimeRec now{};
  UnixTimeToDateAndTime(int64_t(time(nullptr)), &date, &now);
  // A sent mail's flag comes a second after its queued one.
  if (kind == 6) now.second = int8_t(now.second + 1);
  flag.set_date(FieldName(fields[3]).c_str(), date);
  flag.set_time(FieldName(fields[4]).c_str(), now);
  if (RecordExists(reg, flag.get_dpr())) return false;
  int32_t recid = 0;
  int16_t error = 0;
  return m4_InsertPost1(reg, flag.get_dpr(), &recid, &error, 0);
}
