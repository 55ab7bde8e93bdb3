#include "startup/m4scriptflags.h"

#include <atomic>
#include <mutex>

#include "impex/i4defaults.h"
#include "records/m4defaults.h"

namespace {

std::atomic<bool> g_webRequestsWhileImporting{false};
std::atomic<bool> g_dontResend{false};
std::atomic<bool> g_nextAlarmTask{false};
std::atomic<bool> g_autoUpdate[2] = {false, false};
std::atomic<int16_t> g_productVATLaw{0};

std::mutex g_dateMutex;
m4date g_lastTransDate{};  // guarded by g_dateMutex

}  // namespace

bool SetWebRequestsWhileImporting(bool on) { return g_webRequestsWhileImporting.exchange(on); }
bool WebRequestsWhileImporting() { return g_webRequestsWhileImporting; }

void SetDontResend(bool on) { g_dontResend = on; }
bool DontResend() { return g_dontResend; }

void SetNextAlarmTaskFlag(bool on) { g_nextAlarmTask = on; }
bool NextAlarmTaskFlag() { return g_nextAlarmTask; }

void RequestAutoUpdate(kAutoUpdateRequest which) { g_autoUpdate[which] = true; }
bool TakeAutoUpdateRequest(kAutoUpdateRequest which) { return g_autoUpdate[which].exchange(false); }

void SetLastTransDate(const m4date& date) {
  std::lock_guard<std::mutex> lock(g_dateMutex);
  g_lastTransDate = date;
}

m4date LastTransDate() {
  std::lock_guard<std::mutex> lock(g_dateMutex);
  return g_lastTransDate;
}

int16_t ProductVATLaw() {
  int16_t law = g_productVATLaw;
  if (law <= 0) {
    law = GetDefaultVATLaw();
    g_productVATLaw = law;
  }
  return law;
}

void SetProductVATLaw(int16_t law) { g_productVATLaw = law; }
