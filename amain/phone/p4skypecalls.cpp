#include "phone/p4skypecalls.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

}  // namespace

void SkypeOutboundCall(const std::string& target) { g_calls.push_back("SkypeOutboundCall " + target); }
void SkypeStartChat(const std::string& name) { g_calls.push_back("SkypeStartChat " + name); }
const std::vector<std::string>& SkypeCalls() { return g_calls; }
void ClearSkypeCalls() { g_calls.clear(); }
