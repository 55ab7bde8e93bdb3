#include "mail/n4seams.h"

#include "builtins/b4filehooks.h"
#include "builtins/b4mailhooks.h"
#include "mail/n4attachfile.h"
#include "mail/n4pop3.h"

void InitMailSeams() {
  gTestMailParseHook = TestMailParse;
  gRecordLinkFileHook = AttachNamedFileC;
}
