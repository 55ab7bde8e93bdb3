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

namespace {

// Stores the bytes as a new attachment linked from the record (not in a
// client of a remote server); the content id and the stored name when
// asked.
bool attach_bytes(FileDesc2* reg, const void* image, int company, const std::string& fileName, const void* data,
                  int32_t size, const std::string& contentId, std::string* storedName) {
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
  if (!LocalMemToAttach(data, size, attachment, name)) return false;
  if (!contentId.empty() && attachment.field_offset("ContentId") >= 0) {
    record before(attach);
    CopyPost(attach, attachment.get_dpr(), before.get_dpr());
    const KeyDesc* key = MainKeyKdp(attach);
    int32_t recid = -1;
    if (key && m4_ReadFirstLPMain(attach, before.get_dpr(), key->segCount, kIxExact, &recid, nullptr)) {
      CopyPost(attach, before.get_dpr(), attachment.get_dpr());
      attachment.set_string("ContentId", hstring().copyc(contentId.substr(0, 255).c_str()));
      RecordUpdate(attach, before.get_dpr(), attachment.get_dpr(), recid);
    }
  }
  if (storedName) {
    hstring stored;
    GetAttachName(attachment, stored);
    storedName->assign(stored.data(), size_t(stored.length()));
  }
  return RLinkRecords(reg, company, image, attach, company, attachment.get_const_dpr(), hstring(), 0);
}

std::string display_name(const std::string& name) {
  const size_t cut = name.find_last_of("/:\\");
  std::string display = cut == std::string::npos ? name : name.substr(cut + 1);
  if (display.size() > 200) display.resize(200);
  return display;
}

}  // namespace

bool AttachNamedFile(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                     const handle_dummy_struct* data) {
  const int32_t size = data ? HandleSize(const_cast<handle_dummy_struct*>(data)) : 0;
  return attach_bytes(reg, image, company, fileName, data, size, "", nullptr);
}

bool AttachNamedFileUuid(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                         const std::string& name, const handle_dummy_struct* bytes, std::string* storedName,
                         const std::string& contentId) {
  const std::string display = display_name(name);
  if (display.empty()) return false;
  if (bytes) {
    const int32_t size = HandleSize(const_cast<handle_dummy_struct*>(bytes));
    return attach_bytes(reg, image, company, display, bytes, size, contentId, storedName);
  }
  FileDesc2* attach = gdefsp ? NameToVc(gdefsp, "Attach2Vc") : nullptr;
  if (attach && !IsRemoteRegister(attach)) {
    std::string data;
    if (!sourcePath.empty()) {
      std::ifstream in(sourcePath, std::ios::binary);
      if (!in) {
        LogCText(("AttachNamedFile: cannot read " + sourcePath).c_str(), kVerbSilent, nullptr);
        return false;
      }
      data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return attach_bytes(reg, image, company, display, data.data(), int32_t(data.size()), contentId, storedName);
  }
  return AttachNamedFileC(sourcePath, reg, image, company, display);
}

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
