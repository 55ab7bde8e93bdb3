#include "commands/w4langcode.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "records/m4setvalues.h"

namespace {

// The language of a tag in string set 551; false when the set has none.
bool Lookup(const std::string& tag, hstring& code) {
  if (tag.empty()) return false;
  hstring key, text;
  key.copy_data(tag.data(), int(tag.size()));
  int index = 0;
  GetStrSetFromID(551, key, &index, text);
  // Not found: position 0 and the key itself as the text.
  if (index == 0 && text.length() == key.length() &&
      (key.length() == 0 || std::memcmp(text.data(), key.data(), size_t(key.length())) == 0))
    return false;
  code = text;
  return true;
}

}  // namespace

void BCP47ToLangCode(const hstring& tag, hstring& code) {
  std::string t(tag.data() ? tag.data() : "", size_t(tag.length()));
  if (t.size() > 255) t.resize(255);
  for (char& c : t)
    if (c == '-') c = '_';
  code = hstring();
  if (Lookup(t, code)) return;
  if (Lookup(t.substr(0, 2), code)) return;
  code = hstring();
}
