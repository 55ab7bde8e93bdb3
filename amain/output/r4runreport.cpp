#include "output/r4runreport.h"

#include <cstring>
#include <memory>

#include "amac/oswindows.h"
#include "commands/w4fieldmoves.h"
#include "defs/d8usererr.h"
#include "links/l4reports.h"
#include "output/r4media.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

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

bool PrSelOK(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image || std::strcmp(reg->cname, "PrintSelVc") != 0) return false;
  if (!m4_RecordStore(reg, image, true)) return false;
  CloseCmd(wn, false);
  return true;
}
