#include "records/m4settext.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/hstring.h"

namespace {

std::mutex texts_mutex;
std::map<std::pair<int, int>, std::string>& Texts() {
  static auto* texts = new std::map<std::pair<int, int>, std::string>();
  return *texts;
}

}  // namespace

void M4SetValueText(int set, int value, hstring& out) {
  out = hstring();
  std::lock_guard<std::mutex> hold(texts_mutex);
  auto at = Texts().find({set, value});
  if (at != Texts().end()) out.copy_data(at->second.data(), int(at->second.size()));
}

void M4SetSetText(int set, int value, const char* text) {
  std::lock_guard<std::mutex> hold(texts_mutex);
  if (text) {
    Texts()[{set, value}] = text;
  } else {
    Texts().erase({set, value});
  }
}

void VATLawCode(int16_t law, hstring& out) { M4SetValueText(kVATLawCodeSet, law, out); }

int16_t VATLawForCode(const hstring& code, int16_t fallback) {
  hstring text;
  for (int law = 0; law <= kLastVATLaw; law++) {
    VATLawCode(int16_t(law), text);
    if (text.length() == code.length() && text.eq(code)) return int16_t(law);
  }
  return fallback;
}
