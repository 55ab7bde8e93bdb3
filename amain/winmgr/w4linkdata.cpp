#include "winmgr/w4linkdata.h"

#include <strings.h>

#include "platform/oswindows.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "links/l4panelrows.h"
#include "links/l4windowdata.h"
#include "lists/u4strlist.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool RecordWindow(int wn) {
  const WcdType* wcd = WindowDesc(wn) ? WindowWcdp(wn, 1) : nullptr;
  return wcd && (wcd->kind == 3 || wcd->windowType == 3);
}

record_window_data* Summary(WindDesc* d) {
  if (!d->rwd) d->rwd = new record_window_data;
  return d->rwd;
}

bool Differs(const record_window_data& a, const record_window_data& b) {
  return a.linked != b.linked || a.otherLink != b.otherLink || a.tint != b.tint;
}

}  // namespace

const record_window_data* WindowRWD(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->rwd : nullptr;
}

void SetShowRLinkf(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !RecordWindow(wn)) return;
  record_window_data kept;
  record_window_data* current = Summary(d);
  kept.copy(*current);
  ClearRWD(current);
  FileDesc2* reg = WindowFile(wn);
  if (d->rs != 1 && reg && d->ra) GetRecordWindowData(reg, WindowCompany(wn), d->ra, 0, current);
  if (Differs(kept, *current)) UpdateBics(wn);
}

void ShowRLinkf(int wn, const record_window_data& rwd) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !RecordWindow(wn)) return;
  record_window_data kept;
  record_window_data* current = Summary(d);
  kept.copy(*current);
  current->copy(rwd);
  if (Differs(kept, *current)) UpdateBics(wn);
  LM4Update(wn);
}

void UpdateBics(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (wn < 1 || wn > 100 || !d) return;
  const int ct = WindowCompileType(wn);
  if ((strcasecmp(d->wclass, "ComMasterWClass") == 0 || strcasecmp(d->wclass, "E61MasterWClass") == 0) && ct != 0 &&
      ct != 14)
    return;
  // The link, link-central and workflow icons show the summary in their
  // tint; the other buttons read it when the record pushed into the native
  // controls redraws them.
  // The icons of those tools are refreshed (the record windows' icons
  // carry their tool as their key, not as an action code), and a push
  // button that shows the attachment icon or opens the workflow.
  const auto linkTool = [](int code) { return code == 40 || code == 197 || code == 189; };
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd) continue;
    if (cd->kind == k4IconButton) {
      if (linkTool(actionCode(cd)) || (actionCode(cd) == 0 && linkTool(iconAction(cd))))
        OSUpdateIconPushButton(wn, cd, cn);
    } else if (cd->kind == k4PushButton) {
      if (cd->iconNumber == 5097) OSUpdateIconPushButton(wn, cd, cn);
      if (actionCode(cd) == 189) OSUpdateIconPushButton(wn, cd, cn);
    }
  }
  UpdateRecordData(wn, false);
}
