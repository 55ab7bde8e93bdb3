#include "records/m4fieldtext.h"

#include "base/hstring.h"
#include "records/m4record.h"

bool HasField(const record& r, const char* name) { return r.get_fnr() && r.field_number(name) >= 0; }

std::string FieldText(const record& r, const char* name) {
  if (!HasField(r, name)) return std::string();
  hstring h;
  r.get_string(name, h);
  return h.length() > 0 && h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

void SetFieldText(record& r, const char* name, const std::string& text) {
  if (!HasField(r, name)) return;
  hstring h;
  r.set_string(name, h.copy_data(text.data(), int(text.size())));
}
