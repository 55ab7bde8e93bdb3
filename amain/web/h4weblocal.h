// Where the web folders keep the file a request path names, and the
// completion of a client package's name that the server's package
// requests use.
#pragma once

#include <string>

#include "users/m4slot.h"

// The local file for a request path (without its leading "/"); empty when
// none. Looked for in this order, the first existing regular file winning:
// "webcust/<path>", "web/<path>", "updateclients/<path>", for a path under
// "clients/" "updateclients/<rest>" (with "quilo.qa" read as "macosx.qa"),
// and "downloadupdateclients/<path>" (the path itself when it already
// starts so). A path that starts with "/", is empty or has a ".."
// component has none. The install rules, the QOB folder's and the
// program folder's web folders are not looked in here.
std::string GetWebLocalFileName(const std::string& path, bool installRules);

// Completes a package archive's name in place: a name that is not a local
// file becomes its web folder's file when there is one; then, when the
// slot's client was given a filtered copy of that archive, the filtered
// copy's name.
void FixupQAPath(std::string* path, m4_slot_id slot);
