// Fuzz target of the address-book and calendar file reader: any bytes are
// read without a crash or a read outside the input, within the bounds, and
// every entry read is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_init.h"
#include "platform/osvcard.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"VCARD", "VEVENT"}) {
    std::vector<CardEntry> read;
    std::string error;
    if (!ParseCards(text, kind, read, error)) continue;
    size_t properties = 0;
    for (const CardEntry& e : read) properties += e.props.size();
    if (properties > kMaxCardProperties) __builtin_trap();
    const std::string written = std::string(kind) == "VCARD" ? WriteCardFile(read) : WriteCalendarFile(read);
    std::vector<CardEntry> again;
    if (!ParseCards(written, kind, again, error)) __builtin_trap();
    if (again.size() != read.size()) __builtin_trap();
    for (size_t i = 0; i < read.size(); i++) {
      // A written card gains its version line.
      std::vector<CardProperty> a = read[i].props, b = again[i].props;
      if (std::string(kind) == "VCARD" && !read[i].find("VERSION") && !b.empty()) b.erase(b.begin());
      if (a.size() != b.size()) __builtin_trap();
      for (size_t k = 0; k < a.size(); k++) {
        if (a[k].name != b[k].name || a[k].group != b[k].group || a[k].value != b[k].value ||
            a[k].params != b[k].params) {
          std::fprintf(stderr, "read back differs: [%s.%s:%s] [%s.%s:%s]\n", a[k].group.c_str(), a[k].name.c_str(),
                       a[k].value.c_str(), b[k].group.c_str(), b[k].name.c_str(), b[k].value.c_str());
          __builtin_trap();
        }
      }
    }
    if (ValidCardUUID(read.empty() ? "" : read[0].text(kCardUUIDProperty)) &&
        read[0].text(kCardUUIDProperty).size() != 44) {
      __builtin_trap();
    }
  }
  return 0;
}
