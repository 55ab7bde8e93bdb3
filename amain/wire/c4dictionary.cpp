// Dictionaries on the wire.
//
// Dictionary (frozen):
//   BE32 item count N, then N times: key (string), text (string), integer
//   (BE32); items in chain order.
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4dictionary.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void ROSendDictionary(m4area* area, const dictionary& dict) {
  ROSendLong(area, dict.count());
  for (int i = 0; i < dict.chain_count(); i++) {
    for (dictionary::entry* e = dict.chain(i); e; e = e->next) {
      ROSendStrm(area, e->key);
      if (e->value) {
        ROSendStrm(area, e->value->sval);
        ROSendLong(area, e->value->ival);
      } else {
        ROSendCStr(area, "");
        ROSendLong(area, 0);
      }
    }
  }
}

void mem_reader::get_dictionary(dictionary& dict) {
  int32_t n = get_long();
  hstring key, text;
  char ckey[256];
  while (n > 0 && pos < length && !failed) {
    key.copy_data("", 0);
    text.copy_data("", 0);
    get_string(key);
    get_string(text);
    const int32_t value = get_long();
    if (failed) return;
    // A key is looked up as a C text: cut at its first zero byte.
    key.tocstr(ckey, 255);
    dictionary_item& item = dict[ckey];
    item.ival = value;
    item.sval = text;
    n--;
  }
}
