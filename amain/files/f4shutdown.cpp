#include "files/f4shutdown.h"

#include "records/m4localdb.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"

void CloseThings() {
  ggp->quitting = 1;
  OnApplication(1);
  M4CloseDB();
}
