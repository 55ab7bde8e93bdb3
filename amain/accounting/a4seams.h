// The seams the reports and accounting helpers fill in lower layers.
#pragma once

// The login's report list and user-action log, and the login history's
// report run.
void InitAccountingSeams();
