#include "wire/u4dictionary.h"

dictionary_item& dictionary::operator[](const char* key) {
  hstring k;
  k.copyc(key ? key : "");
  if (dictionary_item* item = lookup(k)) return *item;
  dictionary_item* item = hnew<dictionary_item>();
  insert(k, item);
  return *item;
}

dictionary_item& dictionary::operator[](const char* key) const {
  return const_cast<dictionary&>(*this)[key];
}

int dictionary::count() const {
  int n = 0;
  for (int i = 0; i < chain_count(); i++)
    for (entry* e = chain(i); e; e = e->next) n++;
  return n;
}

void DictSetInt(dictionary& d, const char* key, int32_t value) {
  dictionary_item& item = d[key];
  item.ival = value;
  item.sval.copy_data("", 0);
}

void DictSetText(dictionary& d, const char* key, const std::string& text) {
  dictionary_item& item = d[key];
  item.ival = 0;
  item.sval.copy_data(text.data(), int(text.size()));
}

std::string DictText(const dictionary& d, const char* key) {
  const hstring& h = d[key].sval;
  return h.length() > 0 && h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}
