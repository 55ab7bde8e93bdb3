#include "mail/n4attachfile.h"

#include <sys/stat.h>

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
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "values/m4textsearch.h"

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

bool AttachNamedFileC(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                      const std::string& name) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!reg || !image || !attach) return false;
  const size_t cut = name.find_last_of("/:\\");
  std::string display = cut == std::string::npos ? name : name.substr(cut + 1);
  if (display.size() > 200) display.resize(200);
  if (display.empty()) return false;
  if (!IsRemoteRegister(attach)) {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
      LogCText(("AttachNamedFile: cannot read " + sourcePath).c_str(), kVerbSilent, nullptr);
      return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    handle_dummy_struct* data = M4HandleFromMem(bytes.data(), int(bytes.size()));
    const bool ok = AttachNamedFile(reg, image, company, display, data);
    if (data) m4free(data);
    return ok;
  }
  // A client: the record first (on its way), then the bytes in the
  // background; the transfer completes or removes the record.
  struct stat st {};
  if (stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogCText(("AttachNamedFile: cannot read " + sourcePath).c_str(), kVerbSilent, nullptr);
    return false;
  }
  auto attachment = std::make_unique<record>(attach);
  RecordNew(*attachment);
  hstring text;
  attachment->set_string("FileName", text.copyc(display.c_str()));
  if (attachment->field_offset("PackTyp") >= 0) attachment->set_integer("PackTyp", 0);
  if (attachment->field_offset("Uploading") >= 0) attachment->set_integer("Uploading", 1);
  if (attachment->field_offset("FileSize") >= 0) attachment->set_long("FileSize", -1);
  if (attachment->field_offset("SerNr") >= 0) {
    record last(attach);
    last.set_long("SerNr", INT32_MAX);
    const int32_t next = m4_ReadLastLPMain(attach, last.get_dpr(), 1, kIxNearest, nullptr, nullptr)
                             ? last.get_long("SerNr") + 1
                             : 1;
    attachment->set_long("SerNr", next < 1 ? 1 : next);
  }
  if (attachment->field_offset("UUID") >= 0) {
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, int(sizeof id.bytes));
    attachment->set_uuid("UUID", &id);
  }
  if (!RecordInsert(attach, attachment->get_dpr())) return false;
  RLinkRecords(reg, company, image, attach, company, attachment->get_const_dpr(), hstring(), 0);
  hstring stored;
  GetAttachName(*attachment, stored);
  auto owner = std::make_unique<record>(reg);
  CopyPost(reg, const_cast<void*>(image), owner->get_dpr());
  new FileTransfer(std::string(stored.data(), size_t(stored.length())), sourcePath, FileTransfer::kUpload,
                   std::move(attachment), std::move(owner), company, true, nullptr, false);
  return true;
}
