#include "net/s4profilecount.h"

#include <atomic>

#include "net/s4socket.h"

namespace {

std::atomic<int64_t> g_delaySum{0}, g_messages{0}, g_records{0}, g_sync{0};
std::atomic<int64_t> g_classes[7];

int64_t TakeTraffic(uint32_t* counter) { return int64_t(__atomic_exchange_n(counter, 0u, __ATOMIC_RELAXED)); }

}  // namespace

void ProfileRTT(int32_t ms) {
  g_delaySum.fetch_add(ms, std::memory_order_relaxed);
  g_messages.fetch_add(1, std::memory_order_relaxed);
  int c = 0;
  while (c < 6 && ms >= kProfileClassBounds[c]) c++;
  g_classes[c].fetch_add(1, std::memory_order_relaxed);
}

void CountProfileRecord() { g_records.fetch_add(1, std::memory_order_relaxed); }
void CountProfileSyncRecord() { g_sync.fetch_add(1, std::memory_order_relaxed); }

ProfileInterval TakeProfileInterval() {
  ProfileInterval p;
  p.delaySum = g_delaySum.exchange(0);
  p.messages = g_messages.exchange(0);
  for (int c = 0; c < 7; c++) p.classes[c] = g_classes[c].exchange(0);
  p.records = g_records.exchange(0);
  p.syncReceived = g_sync.exchange(0);
  p.traffic[0] = TakeTraffic(&g_net.bytes_received);
  p.traffic[1] = TakeTraffic(&g_net.receive_calls);
  p.traffic[2] = TakeTraffic(&g_net.bytes_sent);
  p.traffic[3] = TakeTraffic(&g_net.send_calls);
  return p;
}
