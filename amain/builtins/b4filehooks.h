// What the attachment built-ins ask of higher layers, set by their seams
// at start-up (the window manager's by the links layer's, the mail
// client's by its own); null: nothing done.
#pragma once

#include <string>

class record;
struct FileDesc2;

// DOWNLOADATTACHEDFILE: the attachment's file brought to a local file;
// -1 when nothing was done.
extern int (*gDownloadAttachedFileHook)(const record& attachment, bool open);
// RECORDLINKFILE: the file at the path attached to the record under the
// name; false when nothing was attached.
extern bool (*gRecordLinkFileHook)(const std::string& path, FileDesc2* reg, const void* image, int company,
                                   const std::string& name);
