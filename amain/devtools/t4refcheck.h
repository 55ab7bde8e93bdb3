// Record reference checks: "ConectedRecsRn" (account codes held in
// invoices that name no account) and "LinkedRecsRn" (record links whose
// ends name no record). One row per broken reference.
#pragma once

class record;

void ConectedRecsRn(record& spec);
void LinkedRecsRn(record& spec);
