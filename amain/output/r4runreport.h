// Running a report from its report-criteria record: the record becomes
// the thread's report record for the run, the medium is prepared, and the
// report runs here or at the server (links/l4reports.h).
#pragma once

class record;

// The printer medium needs a print layer: where the platform has none,
// message 1984 is shown and the report does not run.
void DoRep3(record& criteria);
