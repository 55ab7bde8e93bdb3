// The checks of the attachment store and the record links: the attachment
// report and its maintenance run, and the record-link report.
//
// Report rows are written to an area as lines, their columns separated by
// tabs. The folder check matches a file of "Attach/" to an attachment by
// its name, the UUID text of the attachment's record, against the
// attachments of every company (the folder is shared); the maintenance
// run deletes only files no attachment names, and none at all while a
// register cannot be read whole or an attachment is still uploading.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class record;
struct m4area;

struct AttachCheckResult {
  int32_t attachments = 0;  // attachments listed
  int32_t unlinked = 0;     // of them without a link
  int32_t strayFiles = 0;   // files of "Attach/" no attachment names
  int32_t deleted = 0;      // of them deleted (maintenance run)
  bool folderChecked = false;  // false: the folder check was not safe to run
};

// The report's selection record ("RcVc"): "flags[0]" non-zero
// keeps only the folder check, "long1" one serial number (-1 all), "f1"
// one file name (empty: all). Fields it lacks select everything.
AttachCheckResult Attach2Function(const record& spec, bool report, m4area* out);
AttachCheckResult Attach2Report(const record& spec, m4area* out);
AttachCheckResult Attach2Mn(const record& spec);
// The folder check: each entry of the folder (names beginning with "."
// left out) handed to AttListCallBack; an entry whose details cannot be
// read is logged. The callback: -1 for a file an attachment names (or a
// report row for one it does not), else the deletion's result (0 or the
// error number).
struct AttListContext {
  const std::set<std::string>* known;
  m4area* out;
  AttachCheckResult* result;
};
int16_t AttListCallBack(const std::string& name, const std::string& path, bool report, AttListContext& context);
void AttListFolderFiles(const std::string& folder, bool report, AttListContext& context);
// The files under the working folder, each folder after its contents: a
// row of the path and whether it is excluded from automatic backups.
void FilesInContainerRn(m4area* out);
void ListFilesRecursively(m4area* out, const std::string& path);
// Every record link in main-key order: a row for each end (company, the
// end's identifier, the comment on the first), and a row with the
// missing-record text under an end whose record does not exist. Returns
// the number of dangling ends.
int32_t RLinkReport(m4area* out);
