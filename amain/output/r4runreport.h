// Running a report from its report-criteria record: the record becomes
// the thread's report record for the run, the medium is prepared, and the
// report runs here or at the server (links/l4reports.h).
#pragma once

class record;

// The printer medium needs a print layer: where the platform has none,
// message 1984 is shown and the report does not run.
void DoRep3(record& criteria);

// The OK of the print-selection window ("PrSelClass"): its record is
// stored in "PrintSelVc" (a new one or over the one of its key) and the
// window closes. False when the window has no "PrintSelVc" record or the
// store failed (the window then stays open).
bool PrSelOK(int wn);
