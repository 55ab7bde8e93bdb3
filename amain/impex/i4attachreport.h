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
// Every record link in main-key order: a row for each end (company, the
// end's identifier, the comment on the first), and a row with the
// missing-record text under an end whose record does not exist. Returns
// the number of dangling ends.
int32_t RLinkReport(m4area* out);
