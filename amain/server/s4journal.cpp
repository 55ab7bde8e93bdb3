// The journal requests of a client of the server: 108 lists the journal
// (status, then the file names), 110 starts journaling, 111 stops it and
// deletes its files, 112 continues in a new file.
//
// Bodies and replies (wire writers of wire/c4writers; frozen):
//   108 none. Reply: status (32: 0 off, 1 on), file count (32), each
//       file name (C string).
//   110, 111, 112 none. Reply: no fields.
// 110 to 112 change the server's journal for every company: they need the
// action right "AdminClient" (13, logged, otherwise).
#include <string>
#include <vector>

#include "engine/d4journal.h"
#include "records/m4jtools.h"
#include "server/s4services.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Values frozen with the protocol; they have no names of their own.
constexpr int16_t kJournalList = 108;
constexpr int16_t kJournalStart = 110;
constexpr int16_t kJournalStop = 111;
constexpr int16_t kJournalNewFile = 112;

}  // namespace

bool IsJournalRequest(int16_t type) {
  return type == kJournalList || type == kJournalStart || type == kJournalStop || type == kJournalNewFile;
}

int16_t DoJournalRequest(int16_t type, mem_reader&, m4area* out) {
  if (type == kJournalList) {
    std::vector<std::string> names;
    const int status = FillJournalData(&names);
    ROSendLong(out, status);
    ROSendLong(out, status == 1 ? int32_t(names.size()) : 0);
    if (status == 1)
      for (const std::string& n : names) ROSendCStr(out, n.c_str());
    return kStatusOK;
  }
  if (!ServiceAdminAllowed(type)) return kStatusNotAllowed;
  switch (type) {
    case kJournalStart: StartJournaling(); break;
    case kJournalStop: StopJournaling(); break;
    case kJournalNewFile: NewJournalFile(); break;
  }
  return kStatusOK;
}
