#include "engine/d4observers.h"

#include "records/m4record.h"

void RunDataObservers(record& newRec, record&, kDbAction action) {
  D4WriteHookCalled("RunDataObservers", newRec.get_fnr(), action);
}
