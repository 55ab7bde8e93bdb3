// Attaching bytes to a record as a new attachment of its own.
#pragma once

#include <string>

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
