// Requests 152, 154 and 155: the installation's customised script sources
// installed from, packed into or compared with a zip attached to a record
// (devtools/t4qslcust.h). Installing compiles and runs server code, so
// each needs the action right "AdminClient" (refused: 13, logged).
//
// Bodies (wire writers of wire/c4writers; frozen): register name (C
// string), the record; 154 then a 16-bit value. Replies: result
// (boolean), message (string); 155 then the comparison text (area). A
// register name that names no register gets an empty reply.
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "devtools/t4qslcust.h"
#include "engine/d4fatal.h"
#include "records/m4record.h"
#include "server/s4services.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

bool IsDeveloperRequest(int16_t type) {
  return type == mpInstallAttachedQslcust || type == mpAttachQslcust || type == mpDiffAttachedQslcust;
}

int16_t DoDeveloperRequest(int16_t type, mem_reader& in, m4area* out) {
  char name[256];
  in.get_cstring(name, 255);
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg) {
    hstring n;
    n.copyc(name);
    M4TraceText((std::string(AcToCstr(type)) + " called with unknown register").c_str(), n);
    return kStatusOK;
  }
  record owner(reg);
  if (!in.get_post(reg, owner.get_dpr(), 1)) return ServiceRefuse(type, "record does not read");
  const int16_t value = type == mpAttachQslcust ? in.get_int() : 0;
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  if (!ServiceAdminAllowed(type)) return kStatusNotAllowed;
  hstring message;
  bool result = false;
  m4area* text = nullptr;
  switch (type) {
    case mpInstallAttachedQslcust: result = Do_InstallAttachedQslcust(owner, message); break;
    case mpAttachQslcust: result = Do_AttachQslcust(owner, value, message); break;
    default:
      text = NewM4Area();
      result = Do_DiffAttachedQslcust(owner, message, text);
  }
  ROSendBool(out, result ? 1 : 0);
  ROSendStrm(out, message);
  if (text) {
    ROSendArea(out, text);
    FreeM4Area(text);
  }
  return kStatusOK;
}
