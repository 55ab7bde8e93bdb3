#include "phone/p4contactsync.h"

#include "base/hstring.h"
#include "records/m4record.h"

void AddContactProperty(const std::string& label, const std::string& value, const std::string& mapping,
                        record& sync) {
  if (label.empty() || !sync.get_fnr()) return;
  const int rows = sync.count_rows();
  for (int i = 0; i < rows; i++) {
    row r(sync.get_fnr());
    sync.get_row(i, r);
    hstring text;
    r.get_string("Label", text);
    if (std::string(text.data() ? text.data() : "", size_t(text.length())) == label) {
      sync.delete_row(i);
      break;
    }
  }
  row r(sync.get_fnr());
  hstring h;
  r.set_string("Label", h.copy_data(label.data(), int(label.size())));
  r.set_string("Value", h.copy_data(value.data(), int(value.size())));
  r.set_string("Mapping", h.copy_data(mapping.data(), int(mapping.size())));
  sync.add_row(r);
}
