// New activities and approval requests of a record from its record window (or from the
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
// A new activity for the record: the register's routine register name +
// "CreateActivity" when the scripts define it, else an activity linked to
// the record (here or at the server) opened in "ActDClass" with the record
// window as its mother. Nothing for a record not yet saved.
void CreateNewActivity(short wn);
