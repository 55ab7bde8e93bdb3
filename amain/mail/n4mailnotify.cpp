#include "mail/n4mailnotify.h"

void OnInsertMail(const void*) {}

bool (*gExternalMailReadHook)(int32_t serNr, const std::string& address) = nullptr;

void MarkExternalMailRead(int32_t serNr, const std::string& address) {
  if (gExternalMailReadHook) gExternalMailReadHook(serNr, address);
}
