// The telephony members of the script built-ins (CALLSTATUS, ERICPOLSTATUS,
// NORMALIZEPHONENUMBER, GetCallerContactRecord, ISASTERISKPBXTYPE,
// SendDTMF, RestartAsterisk, ReloadAsteriskConfig, AsteriskManagerAction),
// installed into the interpreter's table at start-up.
#pragma once

void InstallPhoneBuiltins();
