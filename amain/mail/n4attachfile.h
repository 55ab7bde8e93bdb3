// Attaching the parts of a fetched mail to its record (the attachments
// themselves: impex/i4attach.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "impex/i4attach.h"
#include "mail/n4mailclient.h"

struct FileDesc2;
struct handle_dummy_struct;

// The largest file a fetched mail's part list attaches.
constexpr int64_t kMailAttachMaxBytes = 24999999;
// Attaches each file of a fetched mail's part list to the mail record
// (under its display name, with its content id; files over
// kMailAttachMaxBytes are left out, logged) and deletes every file. The
// number attached.
int SendAllAttachements(const std::vector<MailAttachment>& list, FileDesc2* reg, const void* image, int company);
