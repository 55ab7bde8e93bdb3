#include "mail/n4mailnotify.h"

void OnInsertMail(const void*) {}
