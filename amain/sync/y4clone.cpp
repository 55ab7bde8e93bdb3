#include "sync/y4clone.h"

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"

bool SendViJournalEntry(std::vector<uint8_t>*, const JournalEntry&, int) { return false; }

bool ExportRecordToHandle(const std::vector<uint8_t>&, const char*, std::vector<uint8_t>* out) {
  out->clear();
  return false;
}

void ClonePasswordFromSettings(hstring& out) {
  out.copy_data("", 0);
  if (gbasep && gbasep->cmd.enableCloningValue.length() > 0) {
    out = gbasep->cmd.enableCloningValue;
    return;
  }
  M4BlockGetText(GetThreadCompno(), "BackupSettingsBlock", "ClonePassword", out);
}
