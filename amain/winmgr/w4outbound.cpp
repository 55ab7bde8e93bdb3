#include "winmgr/w4outbound.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

}  // namespace

void OutboundCall(const std::string& target, int method) {
  g_calls.push_back(std::to_string(method) + " " + target);
}
const std::vector<std::string>& OutboundCalls() { return g_calls; }
void ClearOutboundCalls() { g_calls.clear(); }
