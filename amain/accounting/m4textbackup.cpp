#include "accounting/m4textbackup.h"

#include <atomic>

#include "files/f4log.h"

namespace {

std::atomic<TextBackupExporter> gExporter{nullptr};

}  // namespace

void SetTextBackupExporter(TextBackupExporter exporter) { gExporter = exporter; }

bool ExpSpec(int file, const TextBackupSpec& spec) {
  TextBackupExporter exporter = gExporter.load();
  if (!exporter) {
    LogCText("Text backups are not available in this build", kVerbSilent, nullptr);
    return false;
  }
  return exporter(file, spec);
}
