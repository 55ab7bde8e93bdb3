// Approval requests of a record from its record window (or from the
// workflow window showing that record's workflow): the register's scripts
// send and cancel them; cancelling without its routine files a linked
// activity instead. Main thread only.
#pragma once

// Sends the record for approval through the routine stem +
// "SendforAcceptance" + stem + "Dsm" (stem: the register name without its
// "Vc"); nothing without the routine, without the register's
// "AcceptanceStatus" field or for a record not yet saved.
void RequestApproval(short wn);
// Cancels the record's approval request through "CancelApprovalRequestDsm";
// without that routine a linked activity is created and opened.
void CancelApproval(short wn);
