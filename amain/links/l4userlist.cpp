#include "links/l4userlist.h"

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "compiler/q4callin.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

void Do_GetUserList(const std::string& email, int16_t option, m4area* area) {
  static const char kRoutine[] = "GetUsersForEmailAddr";
  glExecType* exec = GetThreadExec();
  if (!area || !exec || !QslRoutineDefined(kRoutine)) return;
  const int32_t before = exec->stackSz;
  // The area cell stays below the arguments; the routine gets a
  // reference to it.
  stack_atom* cell = Push_area(exec, nullptr);
  hstring text;
  Push_hstr(text.copy_data(email.data(), int(email.size())), exec);
  Push_int(option, exec);
  Push_stackref(cell, exec);
  if (CallQsl(kRoutine) && !LastExecQslFailed() && cell->area) MergeAreas(area, cell->area);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

bool GetUserList(const std::string& email, int16_t option, m4area* area) {
  if (!area) return false;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    Do_GetUserList(email, option, area);
    return true;
  }
  m4area* body = NewM4Area();
  hstring text;
  ROSendStrm(body, text.copy_data(email.data(), int(email.size())));
  ROSendInt(body, option);
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpGetUserList, body, &reply);
  FreeM4Area(body);
  bool ok = false;
  if (status == msgOK) {
    // Read into a scratch area first: a reply that does not read adds
    // nothing.
    m4area* list = NewM4Area();
    mem_reader in;
    in.set(reply, reply ? m4blocksize(reply) : 0, 0);
    in.get_area(list);
    ok = in.complete();
    if (ok) MergeAreas(area, list);
    FreeM4Area(list);
  }
  if (reply) m4free(reply);
  EndMessage();
  return ok;
}
