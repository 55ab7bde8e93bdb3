#include "accounting/a4mailfiles.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4fatal.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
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

namespace {

// The outside address of a sender code: the mailbox user's "emailAddr",
// else the conference's "ExtEmailAddrs".
bool HasOutsideAddress(const std::string& code) {
  for (const auto& [reg, field] : {std::pair<const char*, const char*>{"UserVc", "emailAddr"},
                                   std::pair<const char*, const char*>{"ConfVc", "ExtEmailAddrs"}}) {
    FileDesc2* fd = NameToVc(gdefsp, reg);
    if (!fd || fd->recLength <= 0 || !FieldNameDescC(fd, field) || !FieldNameDescC(fd, "Code")) continue;
    record r(fd);
    r.set_cstring("Code", code.c_str());
    if (!m4_ReadFirstLPMain(fd, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) continue;
    hstring address;
    r.get_string(field, address);
    if (address.length() > 0) return true;
  }
  return false;
}

int64_t MailSetting(const char* field, int64_t otherwise) {
  int64_t value = otherwise;
  if (!M4BlockGetInt(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", field, &value)) return otherwise;
  return value;
}

}  // namespace

bool SendAndPostEMail(FileDesc2* reg, void* mailImage, int16_t previousSendFlag) {
  if (!reg || !mailImage || !FieldNameDescC(reg, "SendFlag")) return false;
  record mail(reg, mailImage, nullptr);
  struct Release {
    record& r;
    ~Release() { r.abandon(); }
  } release{mail};
  hstring postmaster;
  (void)M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", "Postmaster", postmaster);
  const bool checkSender = MailSetting("CheckSenderAddr", 0) != 0;
  bool held = false;
  row line(reg);
  for (int i = 0, n = mail.count_rows(); i < n && !held; i++) {
    mail.get_row(i, line);
    if (line.get_integer("RowTyp") != 1) continue;
    hstring code;
    line.get_string("AddrCode", code);
    if (postmaster.length() > 0 && code.eq(postmaster)) held = true;
    const std::string sender(code.data() ? code.data() : "", size_t(code.length()));
    if (!held && checkSender && !HasOutsideAddress(sender)) {
      held = true;
      hstring why;
      MSetStr(why, 25465);
      M4TraceText(why.length() > 0 ? std::string(why.data(), size_t(why.length())).c_str() : "sender without e-mail address",
                  code);
    }
  }
  if (mail.get_integer("SendFlag") != 1 || previousSendFlag != 0 || held || MailSetting("SendMail", 1) == 0 ||
      DeliveringFetchedMail())
    return false;
  if (!Do_SendEMail(mail)) {
    LogCText(("mail " + std::to_string(mail.get_long("SerNr")) +
              " not sent: it has no To, Cc or Bcc row with an Internet address, or there is no outgoing queue")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  if (FieldNameDescC(reg, "LockedFlag")) mail.set_integer("LockedFlag", 1);
  return true;
}
