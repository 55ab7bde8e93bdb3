// Outbound calls placed from windows by calling method (6, 15, 16, 20:
// the exchange and SIP paths). The exchange link that dials is not built
// yet: each call is recorded with its method and target. Main thread only.
#pragma once

#include <string>
#include <vector>

void OutboundCall(const std::string& target, int method);
// The calls recorded ("6 +3725551234"), oldest first.
const std::vector<std::string>& OutboundCalls();
void ClearOutboundCalls();
