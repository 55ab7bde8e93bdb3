// Archive and mailbox requests: the archive list of a record (68, and 121
// alike), a mailbox name (43), the session's mailbox list (67), a mail's
// read flag (85) and the mail tags (2014).
//
// Bodies and replies (wire writers of wire/c4writers; frozen):
//   68, 121 record identifier (sized block of the length-byte string, at
//        most 256 bytes), back-links switch (length-byte string), window
//        class (length-byte string). Reply: the archive-list image
//        (handle; links/l4archive.h).
//   43   name (length-byte string, 255). Reply: found (boolean), the name
//        after the look-up (length-byte string).
//   67   no body. Reply: the session's mailbox list (handle: serial (32),
//        sequence (64), unread (32) per mail; no count; links/l4mailbox.h).
//   85   mail serial (32), read-flag kind (16). No reply fields. The flag
//        is stored for the session's mailbox (none: nothing is written).
//   2014 no body. Reply: the count of "MailTagVc" records (32), each one
//        packed.
// A body that does not read, or an identifier longer than 256 bytes, ends
// the request with 13, logged; so does the archive of a record whose
// register the session has no access to, or of another company's record.
#include <algorithm>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "engine/d4types.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "base/m4thread.h"
#include "users/m4session.h"
#include "records/m4fields.h"
#include "records/m4texts.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The longest identifier block: a length byte and 255 bytes.
constexpr int32_t kMaxIdBlock = 256;

int16_t ArchiveList(int16_t type, mem_reader& in, m4area* out) {
  handle_dummy_struct* block = nullptr;
  int32_t size = 0;
  in.get_handle(&block, &size);
  struct Free {
    handle_dummy_struct* h;
    ~Free() {
      if (h) m4free(h);
    }
  } guard{block};
  unsigned char backLinks[256], windowClass[256];
  in.get_to_pstring(backLinks, 255);
  in.get_to_pstring(windowClass, 255);
  if (!in.complete() || size > kMaxIdBlock) return ServiceRefuse(type, "body does not read");
  unsigned char id[kMaxIdBlock + 1] = {0};
  if (block && size > 0) std::memcpy(id, block, size_t(size));
  // The identifier's key parts travel in the wire's order.
  DBTurnField(M4RLink, id);
  hstring text, links, cls;
  // A length byte beyond the block names only what the block holds.
  const int n = size > 0 ? std::min<int>(id[0], size - 1) : 0;
  text.copy_data(id + 1, n);
  links.copy_data(backLinks + 1, backLinks[0]);
  cls.copy_data(windowClass + 1, windowClass[0]);
  // A record's archive only for a session that may read the record's
  // register in the record's company: the list names what is linked to it.
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  if (GetRLinkFields(text, &reg, &company) && reg) {
    if (RequestAccessRefused(GetView2Name(reg), false)) return kStatusNotAllowed;
    if (company > 0 && !SessionMayUseCompany(company)) return kStatusNotAllowed;
    // Nor of a record the session's limited access hides.
    if (RecordIdHidden(text)) return kStatusNotAllowed;
  }
  handle_dummy_struct* image = nullptr;
  Do_FillArchiveWindow(&image, text, links, cls);
  ROSendHandle(out, image);
  if (image) m4free(image);
  return kStatusOK;
}

int16_t MailBoxName(mem_reader& in, m4area* out) {
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  if (!in.complete()) return ServiceRefuse(mpFindMailBoxName, "body does not read");
  hstring n;
  n.copy_data(name + 1, name[0]);
  const bool found = Do_FindMailBoxName(n);
  ROSendBool(out, found ? 1 : 0);
  unsigned char back[256];
  back[0] = uint8_t(std::min(std::max(n.length(), 0), 255));
  if (back[0]) std::memcpy(back + 1, n.data(), back[0]);
  ROSendStrp(out, back);
  return kStatusOK;
}

}  // namespace

bool IsArchiveRequest(int16_t type) {
  switch (type) {
    case mpFillArchiveW: case mpFillArchiveWAsync: case mpFindMailBoxName: case mpGetServerMailboxList:
    case mpSetReadFlag: case mpGetMailTagsAsync:
      return true;
    default:
      return false;
  }
}

ViewDataServiceHooks gViewDataServiceHooks;

int16_t DoArchiveRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpFillArchiveW: case mpFillArchiveWAsync: return ArchiveList(type, in, out);
    case mpFindMailBoxName: return MailBoxName(in, out);
    case mpGetServerMailboxList: {
      handle_dummy_struct* list = nullptr;
      if (gViewDataServiceHooks.mailboxList) gViewDataServiceHooks.mailboxList(&list);
      ROSendHandle(out, list);
      if (list) m4free(list);
      return kStatusOK;
    }
    case mpSetReadFlag: {
      const int32_t serial = in.get_long();
      const int16_t kind = in.get_int();
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (SlotMailboxNo(GetThreadSlotno()) > 0 && gViewDataServiceHooks.setReadFlag)
        (void)gViewDataServiceHooks.setReadFlag(serial, kind, "");
      return kStatusOK;
    }
    default:
      Do_GetMailTagsServer(out);
      return kStatusOK;
  }
}
