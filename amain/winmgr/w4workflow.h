// Workflow and link-central windows: archive-type windows opened for the
// record of another window. The workflow window shows the owner's
// comments, descriptions and activities as panel rows, most urgent first.
#pragma once

struct rm_row;

int OpenWorkflowWindow(int wn);
int OpenLinkCentralWindow(int wn);
// Fetches and sorts the panel rows of a workflow window into its workflow
// manager control (the last control of kind 98).
void FillRMRows(int wn);
// The panel order: urgency rank (19, 9, 7, other, 0) descending, then the
// date and the time ascending (blank first), then the target identifier
// byte-wise descending. Negative when a sorts first.
int CompareRMRowPtr(const rm_row* a, const rm_row* b);
// Sorts rows[first..last] in place with the comparison (a quicksort with a
// random pivot; equal rows in no defined order).
void hqsort(rm_row** rows, int first, int last, int (*compare)(const rm_row*, const rm_row*));
// Opens the record of panel row n (workflow) or archive row n (link
// central); -1 or a row without a target: nothing.
void WorkflowWOK(int wn, int n);
void LinkCentralWOK(int wn, int n);
