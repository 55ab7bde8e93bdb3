#include "mail/n4attachfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "impex/i4filetransfer.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "values/m4textsearch.h"

int SendAllAttachements(const std::vector<MailAttachment>& list, FileDesc2* reg, const void* image, int company) {
  int attached = 0;
  for (const MailAttachment& entry : list) {
    struct stat st {};
    if (stat(entry.path.c_str(), &st) == 0 && st.st_size > kMailAttachMaxBytes) {
      LogCText(("Mail part " + entry.name + " is too large to attach").c_str(), kVerbSilent, nullptr);
    } else if (AttachNamedFileUuid(entry.path, reg, image, company, entry.name, nullptr, nullptr, entry.contentId2)) {
      attached++;
    } else {
      LogCText(("Mail part " + entry.name + " could not be attached").c_str(), kVerbSilent, nullptr);
    }
    unlink(entry.path.c_str());
  }
  return attached;
}
