#include "users/u4dictionary.h"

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
