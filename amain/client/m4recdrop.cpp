#include "client/m4recdrop.h"

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4fields.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {
int16_t g_lastStatus = 0;
}  // namespace

int16_t LastDropRequestStatus() { return g_lastStatus; }

bool Send_WASpecMenu(FileDesc2* source, FileDesc2* target, const std::vector<int32_t>& ids, int32_t dropKind) {
  StartMessage();
  m4area* body = NewM4Area();
  ROSendLong(body, dropKind);
  ROSendCStr(body, source ? GetView2Name(source) : "");
  ROSendCStr(body, target ? GetView2Name(target) : "");
  ROSendLong(body, int32_t(ids.size() * 4));
  for (int32_t id : ids) ROSendLong(body, id);
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpDoBrowseDrag, body, &reply);
  FreeM4Area(body);
  if (status != 0) g_lastStatus = status;
  bool result = false;
  if (status == 0 && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    result = in.get_bool() != 0 && in.complete();
  }
  if (reply) m4free(reply);
  EndMessage();
  return result;
}
