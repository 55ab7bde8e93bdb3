// The files that travel with a queued mail: the attachments linked to its
// "EMailQueVc" record, copied into temporary files for the mail sender.
#pragma once

#include <cstdint>
#include <vector>

#include "mail/n4mailclient.h"

class record;

// False while any attachment linked to the queue record is still
// uploading ("Uploading" not 0).
bool FilesFullyUploaded(const record& queueRecord);
// For every attachment linked to the queue record that is not uploading:
// a temporary copy in "tmp" appended to the list (its path, "FileName" as
// the display name, the stored attachment name as content id). An
// attachment whose bytes cannot be read is logged and left out.
void DownloadAndSendFiles(const record& queueRecord, std::vector<MailAttachment>* list);
// The same by the queue record's serial number (the mail sender's hooks).
bool FilesFullyUploadedFor(int32_t queueSerial);
void DownloadAndSendFilesFor(int32_t queueSerial, std::vector<MailAttachment>* list);

struct FileDesc2;

// A saved mail ("MailVc" image): sent (Do_SendEMail) when its "SendFlag"
// is 1 and was 0 before (previousSendFlag), no sender row (kind 1) is the
// postmaster of "MailSettingsBlock", every sender has an outside address
// when the block's "CheckSenderAddr" is on, its "SendMail" is not off,
// and it is not a fetched mail being stored (DeliveringFetchedMail).
// A mail sent gets "LockedFlag" 1; one that could not be sent keeps 0 and
// the reason is logged. True when the mail was sent.
bool SendAndPostEMail(FileDesc2* reg, void* mailImage, int16_t previousSendFlag);
