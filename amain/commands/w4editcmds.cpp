#include "commands/w4editcmds.h"

#include "amac/oswindows.h"
#include "winmgr/w4frames.h"
#include "winmgr/w4window.h"

void DoEditMarkAll(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int mother = d->mwn;
  if (mother > 0 && WindowDesc(mother) && WindowDesc(mother)->pswn == wn) wn = mother;
  EFMarkAll(wn);
}

void OpenSimulator(int deviceType) {
  switch (deviceType) {
    case 1: OpenCommunicatorSimulator(); break;
    case 2: OpenPocketWindow(); break;
    case 3: OpenSeries90Simulator(); break;
    case 4: OpenE61Simulator(); break;
    case 5: OpenN82Simulator(); break;
    case 6: OpenE90Simulator(); break;
    case 7: OpeniPhoneSimulator(); break;
    case 8: OpenBPadSimulator(); break;
    case 9: OpenPocketWindowLandscape(); break;
    default: break;
  }
}
