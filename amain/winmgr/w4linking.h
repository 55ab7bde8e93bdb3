// Linking records between windows by dragging, and the link operations of
// an archive's selected row (open, edit, remove). The links themselves
// ("RLinkVc") are stored and deleted by links/l4rlinks.h. Main thread only.
#pragma once

// Links what was dragged from window source to the drop window of the
// track state: an archive row (moved from the source archive unless copy
// is set), the marked rows of a list, or a record window's record. The
// link starts at the drop window's archive row, its archive owner or its
// record.
void RLinkWindow(int source, bool copy);
// Opens the record-link window ("RLinkDClass") of the selected archive
// row's link; no row selected: error 20918.
void EditLink(int wn);
// Opens the record the selected archive row names; nothing without one.
void EditWebLink(int wn);
// Asks (UI text 25800) and removes the selected row's link on yes; true
// when a row was selected.
bool RemoveLinkCheck(int wn);
// Removes the link from the archive's owner to the selected row's target:
// not inside a nested request, not for access levels other than 0, 1 and
// 9, and not (a beep) to an archive folder that still links to records.
void RemoveLink(int wn);
