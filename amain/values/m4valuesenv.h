// The values layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "base/m4baseenv.h"

struct m4valuesenv : m4baseenv {
  // Text packing, time entry, signing and the web reply's form: set during
  // start-up or by the main thread's settings, read-only on other threads.
  uint32_t packKey;        // set when the record is made
  uint8_t allowHoursPast23;       // typed hours 24..99 stand (time entry)
  uint8_t forceHours0To23;        // hours limited to 0..23 whatever the above
  uint8_t wapOutput;              // the web reply is WML for a WAP client
  hstring saftKeyFile;            // audit-file signing key (DER PKCS#8)
  hstring saftKeyPassword;        //   and its pass phrase
  hstring signServiceCAFile;      // trusted certificates of the signing
                                  //   service; empty: the system's store
};

inline m4valuesenv* gvaluesp = nullptr;
