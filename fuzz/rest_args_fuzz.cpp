// Fuzz target of the XML API's request arguments: any bytes, read as the
// argument text of a write, are checked and applied to a record of a
// register with texts, numbers, a date and a matrix ("set_field." and
// "set_row_field." edits) without a crash, a leak or a read outside the
// input; the same bytes serve as a field list, an address list and a
// redirect location. Read as a query, the bytes screened for pages and
// read back as sent must give the arguments the query gave, decoded, as
// long as the query itself holds none of the entities screening writes.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "web/h4api.h"
#include "web/h4args.h"
#include "web/h4scriptpage.h"
#include "web/h4treat.h"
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

// A query's value as the form encoding reads it: '%' and two hexadecimal
// digits one byte, '+' a blank.
std::string FormDecoded(const hstring& h) {
  const std::string s(h.data() ? h.data() : "", size_t(h.length()));
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> QueryArguments(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const http_argument& a : GetHTTPArguments(query)) out.emplace_back(FormDecoded(a.name), FormDecoded(a.value));
  return out;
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
  const std::string asSent = UnscreenHttpText(ScreenHttpRequest(text));
  if (text.find("&quot;") == std::string::npos && text.find("&apos;") == std::string::npos &&
      text.find("&lt;") == std::string::npos && text.find("&gt;") == std::string::npos &&
      QueryArguments(asSent) != QueryArguments(text))
    __builtin_trap();
  {
    record rec(gRestReg);
    volatile size_t fault = WebApiCheckEdits(gRestReg, text).reason.size() + WebApiCheckEdits(gRestReg, asSent).field.size();
    (void)fault;
    WebApiApplyEdits(rec, text);
    WebApiApplyEdits(rec, "?" + text);
    WebApiApplyEdits(rec, asSent);
  }
  volatile bool sink = FieldInList(text, "Code") || FieldInList(text.substr(0, 64), "") ||
                       AddressInAllowedList("10.0.0.1", text) || AddressInAllowedList(text.substr(0, 64), "10.0.0.0/8");
  (void)sink;
  volatile size_t length = SafeLocalLocation(text).size();
  (void)length;
  return 0;
}
