#include "mail/n4attachfile.h"

#include "base/hstring.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "records/m4record.h"
#include "records/m4remote.h"

bool AttachNamedFile(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                     const handle_dummy_struct* data) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!reg || !image || !attach) return false;
  if (IsRemoteRegister(attach)) {
    LogCText("AttachNamedFile: attachments of a client company are uploaded, not written here", kVerbSilent,
             nullptr);
    return false;
  }
  record attachment(attach);
  hstring name;
  name.copy_data(fileName.data(), int(fileName.size()));
  const int32_t size = data ? HandleSize(const_cast<handle_dummy_struct*>(data)) : 0;
  if (!LocalMemToAttach(data, size, attachment, name)) return false;
  return RLinkRecords(reg, company, image, attach, company, attachment.get_const_dpr(), hstring(), 0);
}
