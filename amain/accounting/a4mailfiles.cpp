#include "accounting/a4mailfiles.h"

#include <sys/stat.h>

#include <string>

#include "base/hstring.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "links/l4rlinkread.h"
#include "mail/n4mailrecord.h"
#include "records/m4record.h"
#include "records/m4remote.h"

namespace {

std::string text(const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : ""; }

// Calls each(attachment) for every attachment linked to the record.
template <typename Each>
void each_attachment(const record& owner, Each each) {
  record attachment("Attach2Vc");
  if (!attachment.get_fnr()) return;
  for (int16_t n = 1; n < INT16_MAX; n++) {
    if (!m4_ReadRecordLink(owner, n, attachment, nullptr)) break;
    if (!each(attachment)) break;
  }
}

bool uploading(const record& attachment) {
  return attachment.field_offset("Uploading") >= 0 && attachment.get_integer("Uploading") != 0;
}

bool read_queue(int32_t serial, record* out) {
  FileDesc2* reg = MailQueueRegister();
  int32_t recid = -1;
  return reg && ReadQueueImage(reg, serial, out, &recid);
}

}  // namespace

bool FilesFullyUploaded(const record& queueRecord) {
  bool all = true;
  each_attachment(queueRecord, [&](const record& attachment) {
    all = !uploading(attachment);
    return all;
  });
  return all;
}

void DownloadAndSendFiles(const record& queueRecord, std::vector<MailAttachment>* list) {
  mkdir("tmp", 0700);
  each_attachment(queueRecord, [&](const record& attachment) {
    if (uploading(attachment)) return true;
    hstring name, stored;
    attachment.get_string("FileName", name);
    GetAttachName(attachment, stored);
    std::string display = text(name);
    if (display.empty()) display = "no name";
    if (IsRemoteRegister(attachment.get_fnr())) {
      LogCText(("Mail attachment " + display + " is kept by the server and is sent from there").c_str(), kVerbSilent,
               nullptr);
      return true;
    }
    // A temporary name of its own; the mail sender deletes it once sent.
    std::string path;
    for (int i = 0; i < 100000; i++) {
      path = "tmp/mailfile_" + std::to_string(i);
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) break;
    }
    if (!LocalAttachToFile(attachment, path)) {
      LogCText(("Mail attachment " + display + " could not be read, the mail goes without it").c_str(), kVerbSilent,
               nullptr);
      return true;
    }
    AddToAttachList(list, path, display.c_str(), text(stored).c_str());
    return true;
  });
}

bool FilesFullyUploadedFor(int32_t queueSerial) {
  record queue(MailQueueRegister());
  return !read_queue(queueSerial, &queue) || FilesFullyUploaded(queue);
}

void DownloadAndSendFilesFor(int32_t queueSerial, std::vector<MailAttachment>* list) {
  record queue(MailQueueRegister());
  if (read_queue(queueSerial, &queue)) DownloadAndSendFiles(queue, list);
}
