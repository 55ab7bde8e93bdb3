#include "startup/m4netseams.h"

#include <string>

#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "net/s4host2t.h"
#include "net/s4nethooks.h"
#include "startup/m4backup.h"
#include "startup/m4cloud.h"
#include "startup/m4idle.h"
#include "web/h4session.h"

void InitStartupNetSeams() {
  gNetHooks.isCloudNode = [](int16_t* partner) { return IsCloudNode(partner); };
  gNetHooks.cloudNodePort = CloudNodePort;
  gNetHooks.isRemoteBackupsServer = IsRemoteBackupsServer;
  // Expired web sessions are removed every 5 seconds.
  gNetHooks.startWebSessionCollection = [] {
    SetIdleTaskAction(kTaskGarbSessions, [](idle_task*) {
      GarbWebSessions();
      return -1;
    });
    AddPeriodicBuiltInTask(kTaskGarbSessions, 5, "GARBSESSIONS", "Garbage Collect Sessions");
  };
  // The card-payment link is polled every second once it is made.
  gNetHooks.startHost2tPoll = [] {
    SetIdleTaskAction(kTaskHost2t, [](idle_task*) {
      PollHost2t();
      return -1;
    });
    AddPeriodicBuiltInTask(kTaskHost2t, 1, "HOST2T", "Host2t");
  };
  // The line commands read and write records in the text-backup record
  // form, and run the timed text backup.
  gNetHooks.readRecordText = [](FileDesc2* reg, void* image, M4ImportText& in) {
    (void)RegisterRead(reg, image, in);
  };
  gNetHooks.recordText = [](FileDesc2* reg, const void* image) {
    ExpFile* file = NewExpFile(-1);
    ExpFile* was = CurrentExpFile();
    SelectExpFile(file);
    RegisterOut(reg, image);
    SelectExpFile(was);
    std::string text = file->buffer;
    file->buffer.clear();
    (void)DisposeExpFile(file);
    return text;
  };
  gNetHooks.runTimedTextBackup = [] { (void)DoTheTimedTB(); };
}
