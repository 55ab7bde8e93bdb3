// Edit commands shared by menus, keys and scripts that act on the front
// window: select all, the current matrix row, deleting or striking out a
// matrix row, faxing the shown document, sending what a window shows to
// the user's own mailbox, and the device simulators. Main thread only.
#pragma once

// Selects all text of the focused field; in a paste-special window the
// field of its mother window (the field being pasted into).
void DoEditMarkAll(int wn);
// Makes the matrix row of the current field the current row; with mark
// the field is left and the row selected.
void DoEditSetOrMarkRow(int wn, bool mark);
void DoEditMarkRow(int wn);
// Deletes matrix row `row` of wn (when the definition asks no delete-row
// test or the "DeleteRowTest" hook allows it), else strikes it out (the
// "OverStrikeTest" hook allowing it and the matrix having a strike-out
// field). An unchanged record is put into editing first.
void OvstLine(int wn, int row);
// Faxes the document of record window wn: to the "Fax" of the customer
// of its record, else to the number typed into "FaxNumberWClass";
// nothing without a number.
void DoSendFax(int wn);
// Links what wn shows to the user's own mailbox: the first selected
// record of a list (else the register itself), the record of a record
// window; a report window's report goes to the master window and beeps.
// Nothing for a user without a mailbox.
void SendToDesktop(int wn);
// Opens the simulator window of a device definition set (1 Communicator,
// 2 Pocket PC, 3 Series 90, 4 E61, 5 N82, 6 E90, 7 iPhone, 8 B-Pad, 9 Pocket
// PC landscape); other types nothing.
void OpenSimulator(int deviceType);
