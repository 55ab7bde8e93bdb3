// Phone commands: the method an automatic call resolves to, the exchange
// path a call takes outside client mode, and dial strings that would add
// commands of their own to an exchange's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "phone/p4pbx.h"
#include "winmgr/w4phonecmds.h"

namespace {

TEST(PhoneCommands, AutomaticCallsResolveByThePreference) {
  const struct {
    int preference, method, resolved;
  } cases[] = {{3, kCallAutomatic, kCallSwitchvox}, {4, kCallAutomatic, kCallSwitchvox},
               {2, kCallAutomatic, kCallAsterisk},  {7, kCallAutomatic, kCallAutomatic},
               // No exchange link here: nothing is available, automatic stays.
               {0, kCallAutomatic, kCallAutomatic},
               // Preference 5 without the SIP library keeps the method given.
               {5, kCallAsterisk, kCallAsterisk},   {3, kCallMobile, kCallMobile}};
  for (const auto& c : cases)
    EXPECT_EQ(ResolveCallMethod(c.preference, c.method), c.resolved) << c.preference << " " << c.method;
}

TEST(PhoneCommands, CallsTakeTheirExchangePathAndBadDialStringsGoNowhere) {
  ClearExchangeCalls();
  hstring number, target, bad;
  OutboundCall(number.copyc("+372 555 0101"), kCallAsterisk);
  OutboundCall(number, kCallMobile);
  OutboundCall(number, kCallAutomatic);
  SIPTransferCall(target.copyc("sip:201@pbx.example"));
  SIPPickCall(target.copyc("SIP/201-0001"));
  SIPHangup(target);
  OutboundCall(bad.copyc("123\r\nAction: Originate"), kCallAsterisk);
  OutboundCall(bad.copyc("123,1,Hangup"), kCallAsterisk);
  OutboundCall(hstring(), kCallAsterisk);
  EXPECT_EQ(ExchangeCalls(), (std::vector<std::string>{"asterisk +372 555 0101", "mobile +372 555 0101",
                                                       "switchvox +372 555 0101", "transfer sip:201@pbx.example",
                                                       "pick SIP/201-0001", "hangup SIP/201-0001",
                                                       "refused 123??Action: Originate", "refused 123,1,Hangup",
                                                       "refused "}));
  ClearExchangeCalls();
}

}  // namespace
