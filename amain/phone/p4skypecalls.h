// The Skype operations of the communications windows. There is no Skype
// client on this platform: each operation does nothing but record its
// call (tests and the developer tools read the record). Main thread only.
#pragma once

#include <string>
#include <vector>

void SkypeOutboundCall(const std::string& target);
void SkypeStartChat(const std::string& name);
// The calls recorded ("SkypeOutboundCall +3725551234"), oldest first.
const std::vector<std::string>& SkypeCalls();
void ClearSkypeCalls();
