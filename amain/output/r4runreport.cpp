#include "output/r4runreport.h"

#include <memory>

#include "amac/oswindows.h"
#include "defs/d8usererr.h"
#include "links/l4reports.h"
#include "output/r4media.h"
#include "records/m4record.h"

void DoRep3(record& criteria) {
  const short media = criteria.field_offset("Media") >= 0 ? criteria.get_integer("Media") : kMediaExportFile;
  if (media == 1 && !OSCanPrint()) {
    Error0(1984);
    return;
  }
  // The run sees this record as its report record; the one the thread
  // had comes back afterwards.
  std::unique_ptr<record> saved;
  if (record* had = ThreadReportCriteria()) saved = std::make_unique<record>(*had);
  const short savedMedia = CurrentMedia();
  SetThreadReportCriteria(&criteria);
  DoReport(criteria);
  SetThreadReportCriteria(saved.get());
  SetMedia(savedMedia);
}
