#include "winmgr/w4progress.h"

#include <algorithm>
#include <string>

#include "platform/oswindows.h"
#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8strings.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

bool g_inProgress = false;  // main thread only

void SetLong(int wn, const char* name, int value) { PutWnLong(short(wn), name, value, GetThreadExec()); }

void PumpWithCancelTest() {
  const bool saved = g_inProgress;
  g_inProgress = true;
  unsigned char cancelled = 0;
  (void)TestCanc3(&cancelled);
  g_inProgress = saved;
}

// Interface text n.
std::string ProgressLineText(int n) {
  unsigned char text[256] = {};
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

}  // namespace

void OpenProgressWindow(int activity, int subActivity, int operations) {
  WinGlobals& g = Wst();
  g.progressWn = WNamedOpen("ProgressWClass", nullptr);
  if (g.progressWn <= 0) {
    g.progressWn = 0;
    return;
  }
  RememberedActivity().clear();
  RememberedSubActivity().clear();
  if (operations > 1) {
    SetLong(g.progressWn, "ProgressBarType", 1);
    SetLong(g.progressWn, "OpsCompleted", 0);
    SetLong(g.progressWn, "TransferSz", 100 * operations);
  } else {
    SetLong(g.progressWn, "ProgressBarType", 0);
  }
  SetProgressMessage2(activity, subActivity, false);
  SetProgressPos(-1, -1);
}

void SetProgressMessage2(int activity, int subActivity, bool refresh) {
  // The native progress window's lines: a new activity replaces the
  // first, the second always follows.
  if (activity > 0 || subActivity > 0) {
    const std::string first = activity > 0 ? ProgressLineText(activity) : OSProgressActivity();
    OSSetProgressTexts(first, subActivity > 0 ? ProgressLineText(subActivity) : std::string());
  }
  WinGlobals& g = Wst();
  const int wn = g.autoUpdateWn > 0 ? g.autoUpdateWn : g.progressWn > 0 ? g.progressWn : 0;
  if (wn <= 0 || !WindowDesc(wn)) return;
  SetLong(wn, "CurrentActivity", activity);
  SetLong(wn, "CurrentSubActivity", subActivity);
  SetLong(wn, "UpdateTexts", 1);
  if (refresh) {
    UpdateRecordData(wn, true);
    SetUpdate(wn);
    PumpWithCancelTest();
  }
}

void SetProgressMessage(int activity, int subActivity) { SetProgressMessage2(activity, subActivity, false); }

std::string& RememberedActivity() {
  static std::string text;
  return text;
}

std::string& RememberedSubActivity() {
  static std::string text;
  return text;
}

void SetProgressMessage(const char* activity, const char* subActivity) {
  const std::string a = std::string(activity ? activity : "").substr(0, 255);
  const std::string s = std::string(subActivity ? subActivity : "").substr(0, 255);
  RememberedActivity() = a;
  RememberedSubActivity() = s;
  OSSetProgressTexts(a, s);
  const int wn = Wst().progressWn;
  if (wn <= 0 || !WindowDesc(wn)) return;
  SetLong(wn, "CurrentActivity", 0);
  SetLong(wn, "CurrentSubActivity", 0);
  SetLong(wn, "UpdateTexts", 1);
}

void SetProgressMessage(const hstring& activity, const hstring& subActivity) {
  SetProgressMessage(std::string(activity.data() ? activity.data() : "", size_t(activity.length())).c_str(),
                     std::string(subActivity.data() ? subActivity.data() : "", size_t(subActivity.length())).c_str());
}

void SetProgressPos(int pos, int total) {
  WinGlobals& g = Wst();
  int wn = 0;
  for (int slot : {int(g.autoUpdateWn), int(g.progressWn), int(g.maintWn)})
    if (slot > 0) {
      wn = slot;
      break;
    }
  if (wn <= 0 || !WindowDesc(wn)) return;
  const int type = GetWnLong(short(wn), "ProgressBarType");
  int value = pos;
  if (type == 1) {
    // Nothing completed yet: the variable is made on first read (-1).
    const int done = std::max(0, GetWnLong(short(wn), "OpsCompleted"));
    if (pos < 0) {
      value = 100 * done;
    } else {
      // A total of 0 or less is no progress yet rather than a division
      // by zero.
      const int p = total > 0 ? int(float(pos) / float(total) * 100.0f) : 0;
      if (p == 100) SetLong(wn, "OpsCompleted", done + 1);
      value = 100 * done + p;
    }
  } else if (type == 0) {
    SetLong(wn, "TransferSz", total);
  }
  SetLong(wn, "TransferPos", value);
  SetLong(wn, "UpdateTexts", 1);
  if (value != GetWnLong(short(wn), "TransferSz") || GetWnLong(short(wn), "CloseButtonVisibleFlag") > 0) {
    UpdateRecordData(wn, true);
    SetUpdate(wn);
  } else {
    SetLong(wn, "CloseButtonVisibleFlag", 1);
    ReRunWindowDef(wn);
  }
  PumpWithCancelTest();
}

bool AddWindowProcess(int wn, bool (*callback)(int, WinProcess*), void* data) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !callback) return false;
  auto* p = static_cast<WinProcess*>(m4malloc(int(sizeof(WinProcess))));
  p->next = nullptr;
  p->callback = callback;
  p->data = data;
  WinProcess** at = &d->processes;
  while (*at) at = &(*at)->next;
  *at = p;
  return true;
}

void PollAllWindowProcesses() {
  for (int wn = 1; wn <= 100; wn++) {
    WindDesc* d = WindowDesc(wn);
    if (!d) continue;
    WinProcess** at = &d->processes;
    while (*at) {
      WinProcess* p = *at;
      const bool finished = p->callback(wn, p);
      d = WindowDesc(wn);
      if (!d) break;  // the callback closed the window with its list
      if (finished) {
        *at = p->next;
        m4free(p->data);
        m4free(p);
      } else {
        at = &p->next;
      }
    }
  }
}

void SetPipelineLoading(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->pipelineLoading++ == 0) OSStartPipelineSpinner(wn);
}

void FinishPipelineLoading(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->pipelineLoading-- == 1) OSStopPipelineSpinner(wn);
}
