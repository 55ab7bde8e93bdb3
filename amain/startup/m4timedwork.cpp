#include "startup/m4timedwork.h"

#include <unistd.h>

#include <cstdio>

#include "client/m4client.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "base/m4thread.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"
#include "vm/m4routines.h"

namespace {

TimedWorkList* gLists[2] = {nullptr, nullptr};
PbxConnectionList* gPbx = nullptr;
// The last polled (record, row) pair; -1: none yet.
int gLastRecord = -1;
int gLastRow = -1;
int gCallStatusRequests = 0;

bool due(const TimedWorkRecord& r, const DateM4TimeRec& now) {
  return r.okFlag != 0 && r.doneFlag != 1 && DateTimeComp(&r.when, &now) <= 0;
}

// The extension of the attachment's name (from its last '.'), at most 15
// bytes and only letters and digits, so that the record's name can never
// steer the path.
void safe_extension(const hstring& name, char* out, int room) {
  int dot = -1;
  for (int i = 0; i < name.length(); i++)
    if (name.data()[i] == '.') dot = i;
  int n = 0;
  out[n++] = '.';
  for (int i = dot + 1; dot >= 0 && i < name.length() && n < room - 1 && n < 16; i++) {
    char c = name.data()[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out[n++] = c;
  }
  if (n == 1) n = 0;
  out[n] = 0;
}

void run_import(TimedWorkList* list, TimedWorkRecord& r) {
  if (r.textAttachments != 1) {
    LogCText(r.textAttachments == 0 ? "No .txt files attached, will do nothing."
                                    : "More than one .txt file is attached, can not select, will do nothing.",
             kVerbSilent, nullptr);
    return;
  }
  char ext[20];
  safe_extension(r.attachmentName, ext, int(sizeof ext));
  hstring path;
  int file = -1;
  CreateTempFile("timedimport", ext, path, &file);
  bool ok = file != -1 && F4Write(file, r.attachmentData.data(), r.attachmentData.length()) == 0;
  if (file != -1) F4Close(file);
  ok = ok && list->Run(r, path);
  (void)F4Delete(path);
  if (!ok) {
    hstring line;
    line.copyc("Timed import of ").cat(r.attachmentName).catc(" failed");
    LogText(line, kVerbSilent, nullptr);
  }
}

}  // namespace

void SetTimedWorkList(kTimedWork kind, TimedWorkList* list) { gLists[kind == kTimedImports ? 0 : 1] = list; }

void SetPbxConnectionList(PbxConnectionList* list) {
  gPbx = list;
  gLastRecord = gLastRow = -1;
}

void RunTimedWork(kTimedWork kind) {
  TimedWorkList* list = gLists[kind == kTimedImports ? 0 : 1];
  if (!list || CompanyProgMode(GetThreadCompno(), 0) != 0 || !IsLoggedIn()) return;
  int count = list->Count();
  for (int i = 0; i < count; i++) {
    TimedWorkRecord r;
    DateM4TimeRec now{};
    GetCurrentDateTime(&now);
    if (!list->Read(i, &r) || !due(r, now)) continue;
    r.started = now;
    if (kind == kTimedImports) {
      run_import(list, r);
    } else if (!list->Run(r, hstring())) {
      LogCText("Timed maintenance failed", kVerbSilent, nullptr);
    }
    r.doneFlag = 1;
    GetCurrentDateTime(&r.ended);
    list->Store(i, r);
  }
}

namespace {

// The next polled rule after the last one (every record and row once
// round): its identifier, and the cursor moved to it. False when no
// polled connection has a rule.
bool GetNextTrackNr(hstring& identifier) {
  int records = gPbx->Records();
  int total = 0;
  for (int rec = 0; rec < records; rec++)
    if (gPbx->Polled(rec)) total += gPbx->Rows(rec);
  if (total == 0) return false;
  int rec = gLastRecord < 0 ? 0 : gLastRecord;
  int row = gLastRecord < 0 ? -1 : gLastRow;
  for (int steps = 0; steps <= total + records; steps++) {
    row++;
    if (rec >= records) rec = 0, row = 0;
    if (!gPbx->Polled(rec) || row >= gPbx->Rows(rec)) {
      rec = (rec + 1) % records;
      row = -1;
      continue;
    }
    if (!gPbx->RuleRow(rec, row, &identifier)) continue;
    gLastRecord = rec;
    gLastRow = row;
    return true;
  }
  return false;
}

}  // namespace

bool PollNextCallStatus() {
  if (!gPbx) return false;
  hstring identifier;
  if (!GetNextTrackNr(identifier)) return false;
  const QslRoutineInfo* routine = QslRoutineC("MobiltekCallStatus");
  if (routine) {
    __atomic_add_fetch(&gCallStatusRequests, 1, __ATOMIC_SEQ_CST);
    (void)ExecQslRoutine(routine, identifier, nullptr);
  }
  return true;
}

int CallStatusRequests() { return __atomic_load_n(&gCallStatusRequests, __ATOMIC_SEQ_CST); }
