#include "startup/m4timedops.h"

#include <cstdio>

#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "client/m4switch.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "net/s4start.h"
#include "winmgr/w4idle.h"
#include "platform/osrunloop.h"

namespace {

// The leading number of the bytes (sign allowed); 0 when there is none.
// Sets *ok false when other characters than blanks follow.
int parse_number(const char* p, int n, bool* ok) {
  int i = 0;
  while (i < n && p[i] == ' ') i++;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  long value = 0;
  int digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 6) {
    value = value * 10 + (p[i++] - '0');
    digits++;
  }
  while (i < n && p[i] == ' ') i++;
  if (i < n) *ok = false;
  return int(negative ? -value : value);
}

bool client_company() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

int64_t now_ms() { return int64_t(OSNowMs()); }

}  // namespace

void StringToTime(const hstring& text, short* hour, short* minute) {
  int n = text.length() > 255 ? 255 : text.length();
  const char* p = text.data();
  int sep = -1;
  for (int i = 0; i < n; i++)
    if (p[i] == '.' || p[i] == ':') {
      sep = i;
      break;
    }
  if (sep < 0) {
    *minute = 0;
    return;
  }
  bool ok = true;
  int h = parse_number(p, sep, &ok);
  int m = parse_number(p + sep + 1, n - sep - 1, &ok);
  if (!ok || h < 0 || h > 23 || m < 0 || m > 59) {
    // A time that no clock reads is left unset, so it neither fires at a
    // wrong moment nor counts as set.
    m4idlestate& st = IdleState();
    if (!st.badTimeLogged) {
      hstring line;
      line.copyc("Timed operation time \"").cat(text).catc("\" is not a time of day, left unset");
      LogText(line, kVerbSilent, nullptr);
      st.badTimeLogged = true;
    }
    *hour = -1;
    *minute = -1;
    return;
  }
  *hour = short(h);
  *minute = short(m);
}

namespace {

void parse_into(const hstring& text, m4timeofday& time) {
  short hour = time.hour, minute = time.minute;
  StringToTime(text, &hour, &minute);
  time.hour = hour;
  time.minute = minute;
}

}  // namespace

void SetTimedOperations(const BackupSettings* s) {
  m4idlestate& st = IdleState();
  parse_into(ggp->cmd.timedBackupTime.empty() ? s->transTime : ggp->cmd.timedBackupTime, st.backupTime);
  parse_into(s->closeTime, st.closeTime);
  parse_into(s->openTime, st.openTime);
  parse_into(s->dbCopyTime, st.copyTime1);
  parse_into(s->dbCopyTime2, st.copyTime2);
  st.copyNow = s->copyNow;
  if (s->copyNow) st.copyNowCompany = int16_t(GetThreadCompno());
  st.copyParameter = s->copyParameter;
  int64_t windowMs = int64_t(s->windowTimeout) * 1000;
  st.windowTimeoutMs = windowMs < 1000 || windowMs > INT32_MAX ? 120000 : int32_t(windowMs);
  // Open lists reload themselves after this time, as the setting says.
  SetListRefreshSeconds(st.windowTimeoutMs / 1000);
  if (ggp->cmd.pingTime <= 0) ggp->cmd.pingTime = 40000;
  st.pingTimeMs = ggp->cmd.pingTime;
  // The client's keep-alive polls a company idle for longer than this.
  SetPingTimeMs(st.pingTimeMs);
  st.pingStamp = now_ms();
  int64_t reportMs = int64_t(s->reportTimeout) * 1000;
  st.reportTimeoutMs = reportMs > INT32_MAX ? INT32_MAX : int32_t(reportMs);
  st.replyWait = s->replyWait <= 2 ? 30 : s->replyWait;
  st.textBackupOn = s->textBackup;
  st.backupPath = s->path;
  st.dailyQsl = s->dailyQsl;
}

void SetQSLBackground(const BackupSettings* s) {
  m4idlestate& st = IdleState();
  st.backgroundInterval = s->backgroundInterval == 0 ? -1 : s->backgroundInterval;
  st.backgroundQsl = s->backgroundQsl;
  if (st.backgroundQsl.length() > 20) st.backgroundQsl.cut_right(st.backgroundQsl.length() - 20);
  st.backgroundStamp = now_ms();
}

void SetTheTimedOperations() {
  if (!client_company()) {
    BackupSettings s;
    // The times too: the block may sit in the cache already, read without
    // the change hook that copies them.
    if (LoadBackupSettings(&s)) SetTimedOperations(&s);
    SetQSLBackground(&s);
    m4idlestate& st = IdleState();
    short hour = st.einvoiceTime.hour, minute = st.einvoiceTime.minute;
    StringToTime(s.zmsConnectionTime, &hour, &minute);
    if (hour < 0) minute = hour;
    st.einvoiceTime.hour = hour;
    st.einvoiceTime.minute = minute;
    st.einvoiceInterval = s.einvoiceInterval > 0 ? s.einvoiceInterval : 3;
    st.einvoiceStamp = now_ms();
  }
  LogUptime(true);
}

void SetSyncOptions(const SyncSettings* s) {
  m4idlestate& st = IdleState();
  st.syncActivate = s->activate;
  st.syncInterval = s->interval > 0 ? s->interval : 3;
}

void SetTheSyncOptions() {
  if (client_company()) return;
  SyncSettings s;
  (void)LoadSyncSettings(&s);
  SetSyncOptions(&s);
}

void SetTheGatewayOperations() {
  if (!gbasep || gbasep->cmd.gatewayKind != 3) return;
  if (!TcpRunning()) InitTCP(true);
  (void)SetCompany(1);
  StartEmailFetchers(0);
}
