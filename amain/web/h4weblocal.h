// Where the web folders keep the file a request path names, the content
// kind of a path, the not-found page, and the completion of a client
// package's name that the server's package requests use.
#pragma once

struct stat;

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "base/m4thread.h"
#include "base/m4slot.h"

// The local file for a request path (without its leading "/"); empty when
// none. Looked for in this order, the first existing regular file
// winning: "install/qob/<name>" in the QOB folder (never a server-only
// object), with install rules the platform folders under "install/",
// "webcust/<path>", "web/<path>", "updateclients/<path>" (for "clients/"
// paths "updateclients/<rest>", "quilo.qa" read as "macosx.qa"),
// "downloadupdateclients/<path>", the "web" folder beside the QOB folder
// and the program folder's "web". Every result resolves (symbolic links
// followed) inside the folder its rule chose; a path that starts with "/",
// is empty, or holds a control byte has none.
std::string GetWebLocalFileName(const std::string& path, bool installRules);
// The look-ups of one request on this thread, while the object lives: the
// web folders' changes are read at its first look-up only (one made
// during the request is seen by the next request), and a look-up kept on
// this thread takes no lock. Outside such a scope every look-up reads them.
class WebRequestLookups {
 public:
  WebRequestLookups();
  ~WebRequestLookups();
  WebRequestLookups(const WebRequestLookups&) = delete;
  WebRequestLookups& operator=(const WebRequestLookups&) = delete;

 private:
  int outer_;
};

// Whether "webcust/<path>" is a folder, from the look-ups kept for the
// web folders (watched for changes) where the path can be kept.
bool IsWebCustFolder(const std::string& path);
// The status of path when it is the last file the look-up found on this
// thread (once: a second call answers false); saves the sender a stat.
bool LastWebFileStatus(const std::string& path, struct stat* st);

// The objects of the QOB folder that only a server runs (never sent to a
// client, never served).
bool IsServerOnlyObject(const std::string& name);

// The kHttpType of a path by its extension (any case); *updating (when
// given) is set for a script page whose routine is declared updating.
int WebFileType(const std::string& path, bool* updating);

// A mapped web file of the web folders (install rules off).
struct WebSource {
  const char* data = nullptr;
  int64_t size = 0;
  time_t modified = 0;
  void* map = nullptr;
  int64_t mapSize = 0;
  std::string copy;  // a small page's bytes (data points into it)
  std::shared_ptr<const std::string> kept;  // or a small file's cached bytes
};
bool OpenWebSource(const std::string& path, WebSource* out);
void CloseWebSource(WebSource* source);

// The bytes of a small regular file (up to 64 KiB) whose status st was
// just read, from a cache shared by the HTTP threads (at most 512 files,
// 16 MiB): an entry serves only while the file's device, inode, size and
// modification and change times are those of st, so an edited or replaced
// file is read anew. Null for a larger file or one that cannot be read
// whole as st describes it.
std::shared_ptr<const std::string> SmallWebFileBytes(const std::string& path, const struct stat& st);

// Writes the not-found page (the path HTML-escaped) with the status;
// compression off; logged "Web file not found: " unless the path is
// "favicon.ico" or the log flag is clear.
void WebFileNotFound(socket_ref socket, const std::string& path, bool log, uint8_t* keepAlive, int status);

// Completes a package archive's name in place: a name that is not a local
// file becomes its web folder's file when there is one; then, when the
// slot's client was given a filtered copy of that archive, the filtered
// copy's name.
void FixupQAPath(std::string* path, m4_slot_id slot);
