// Fuzz target of the record identifier parsers: any bytes, as an
// identifier in its hstring form, are unpacked into register, company and
// key image (UnpackRecordIdStr, UnpackRecordIdStrH) and, when they name a
// register, built again; and, as the
// fields of a readable identifier line, read back into an identifier.
// Nothing may crash, leak or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "fuzz_init.h"
#include "links/l4recid.h"
#include "records/m4image.h"
#include "users/u4recidtext.h"

namespace {

void DeclareRecid() {
  StRc(ggp, nullptr, "FuzzIdVc", 0, "fuzzid", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Key2Begin("Main", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Seg("Nr");
  Key2Seg("Day");
  EndRc(ggp);
  StRc(ggp, nullptr, "ActVc", 0, "", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareRecid();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  (void)UnpackRecordIdStr(bytes, &reg, &company);

  hstring id;
  id.cat_data(bytes.data(), int(bytes.size()));
  handle_dummy_struct* image = nullptr;
  if (UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image) {
    hstring again;
    (void)BuildRecordIdStrH(reg, company, image, again);
  }
  if (image) DisposePost(reg, &image);

  // The same bytes as the TAB-separated fields of a readable id line.
  size_t at = 0;
  auto next = [&](std::string* field) {
    if (at > bytes.size()) return false;
    const size_t tab = bytes.find('\t', at);
    *field = bytes.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    at = tab == std::string::npos ? bytes.size() + 1 : tab + 1;
    return true;
  };
  std::string out;
  (void)ReadOneRecordIdStr(next, &out);
  return 0;
}
