#include "records/m4fieldtext.h"

#include "base/hstring.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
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

namespace {

bool HasIntegerField(const record& r, const char* name) {
  const FieldDesc* f = HasField(r, name) ? FieldFdescC(r.get_fnr(), name) : nullptr;
  return f && BaseType(f->type) == M4Int;
}

}  // namespace

int16_t FieldInteger(const record& r, const char* name) { return HasIntegerField(r, name) ? r.get_integer(name) : 0; }

void SetFieldInteger(record& r, const char* name, int16_t value) {
  if (HasIntegerField(r, name)) r.set_integer(name, value);
}

void BlankField(record& r, const char* name) {
  const FieldDesc* f = HasField(r, name) ? FieldFdescC(r.get_fnr(), name) : nullptr;
  if (!f) return;
  switch (BaseType(f->type)) {
    case M4Str: SetFieldText(r, name, ""); return;
    case M4TextField: r.set_textfield(name, hstring()); return;
    case M4Blob:
    case M4Pict: (void)r.set_blob(name, nullptr); return;
    case M4Matrix:
    case M4StatMat:
    case M4Softvars:
    case M4PackedMatrix: return;
    default:
      M4DFromStr(static_cast<char*>(r.get_dpr()) + f->fo, M4Type(f->type), f->length, hstring(), short(f->length), 1);
  }
}
