// Fuzz target of the XML API's request arguments: any bytes, read as the
// argument text of a write, are applied to a record of a register with
// texts, numbers, a date and a matrix ("set_field." and "set_row_field."
// edits) without a crash, a leak or a read outside the input; the same
// bytes serve as a field list, an address list and a redirect location.
#include <cstddef>
#include <cstdint>
#include <string>

#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "web/h4api.h"
#include "web/h4scriptpage.h"
#include "web/h4weblogin.h"
#include "fuzz_init.h"

namespace {

FileDesc2* gRestReg = nullptr;

void DeclareRestArgs() {
  StRc(ggp, nullptr, "RestFuzzVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Name", M4Str, 60, "", 0);
  Rec2Field(ggp, "Qty", M4Long, 0, "", 0);
  Rec2Field(ggp, "Price", M4Val, 0, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Rec2Field(ggp, "Flag", M4Mark, 0, "", 0);
  Rec2Field(ggp, "Rows", M4Matrix, 0, "", 0);
  StAr("Rows", 1);
  Ar2Field(ggp, "Part", M4Str, 20, "");
  Ar2Field(ggp, "Count", M4Long, 0, "");
  EndAr();
  gRestReg = EndRc(ggp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareRestArgs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    record rec(gRestReg);
    WebApiApplyEdits(rec, text);
    WebApiApplyEdits(rec, "?" + text);
  }
  volatile bool sink = FieldInList(text, "Code") || FieldInList(text.substr(0, 64), "") ||
                       AddressInAllowedList("10.0.0.1", text) || AddressInAllowedList(text.substr(0, 64), "10.0.0.0/8");
  (void)sink;
  volatile size_t length = SafeLocalLocation(text).size();
  (void)length;
  return 0;
}
