// Attaching bytes to a record as a new attachment of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/n4mailclient.h"

struct FileDesc2;
struct handle_dummy_struct;

// A new "Attach2Vc" attachment named fileName holding the handle's bytes
// (none: empty), linked from the record (its identifier in the company).
// False when the attachment could not be stored (nothing is left then) or
// in a client of a remote server, whose attachments travel by upload.
bool AttachNamedFile(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                     const handle_dummy_struct* data);
// The file at sourcePath attached to the record under the last part of
// name (after its last "/", ":" or "\"): stored here (single-user or
// server), or in a client uploaded in the background, the attachment
// recorded with "Uploading" 1 until the upload completes (a failed or
// cancelled upload takes the record and its link away). False when the
// display name is empty, the file cannot be read or nothing was stored.
bool AttachNamedFileC(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                      const std::string& name);
// A new attachment linked from the record, named by the last part of
// name, holding bytes when given, else the file at sourcePath (a client
// of a remote server uploads it in the background); the content id goes
// to "ContentId", the stored name to *storedName when asked. False when
// nothing was stored.
bool AttachNamedFileUuid(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                         const std::string& name, const handle_dummy_struct* bytes, std::string* storedName,
                         const std::string& contentId);
// The largest file a fetched mail's part list attaches.
constexpr int64_t kMailAttachMaxBytes = 24999999;
// Attaches each file of a fetched mail's part list to the mail record
// (under its display name, with its content id; files over
// kMailAttachMaxBytes are left out, logged) and deletes every file. The
// number attached.
int SendAllAttachements(const std::vector<MailAttachment>& list, FileDesc2* reg, const void* image, int company);
