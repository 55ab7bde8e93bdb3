// Requests about the server's environment: whether mail (132) and letters
// (144) are written as HTML, a mobile device's token for the business
// logic (160) and the installed script components (2029).
//
// Bodies (wire writers of wire/c4writers; frozen):
//   132, 144  none. Reply: the switch (boolean).
//   160  token (a byte block: 32-bit length, -1 none, the bytes, a pad
//        byte when the length is odd), first text (length-byte string,
//        255), second text (string). Empty reply.
//   2029 none. Reply: each component name once (string), no count.
// A 160 whose body does not read, or whose token is longer than 4 KiB,
// ends with 13, logged, and reaches no routine.
#include "base/hstring.h"
#include "base/m4area.h"
#include "links/l4mailswitch.h"
#include "phone/p4pbx.h"
#include "server/s4services.h"
#include "startup/m4clientfiles.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

bool IsEnvironmentRequest(int16_t type) {
  return type == mpSystemSupportsHTMLMail || type == mpSystemSupportsHTMLLetters || type == mpSendDeviceToken ||
         type == mpGetComponents;
}

int16_t DoEnvironmentRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpSystemSupportsHTMLMail:
      ROSendBool(out, SystemSupportsHTMLMail() ? 1 : 0);
      return kStatusOK;
    case mpSystemSupportsHTMLLetters:
      ROSendBool(out, SystemSupportsHTMLLetters() ? 1 : 0);
      return kStatusOK;
    case mpSendDeviceToken: {
      m4area* token = NewM4Area();
      in.get_area(token);
      unsigned char first[256];
      in.get_to_pstring(first, 255);
      hstring second;
      in.get_string(second);
      if (!in.complete()) {
        FreeM4Area(token);
        return ServiceRefuse(type, "body does not read");
      }
      if (M4AreaGetSize(token) > 4096) {
        FreeM4Area(token);
        return ServiceRefuse(type, "device token longer than 4 KiB");
      }
      Do_UpdateDeviceTokenForUser(token, first, second);
      return kStatusOK;
    }
    case mpGetComponents:
      Do_GetComponents(out);
      return kStatusOK;
  }
  return kStatusNotAllowed;
}
