// The link summary of record windows (record_window_data,
// links/l4windowdata.h): whether the record has attachments or notes,
// links to other records, its tint and its comment and description rows;
// it drives the link buttons of the window.
#pragma once

struct record_window_data;

// The window's summary, null when it has none yet.
const record_window_data* WindowRWD(int wn);
// Recomputes a record window's summary from its record (none for a new
// record) and refreshes its buttons when the flags or the tint changed.
void SetShowRLinkf(int wn);
// Installs a summary computed elsewhere, refreshes the buttons when the
// flags or the tint changed, and reloads the window's lists.
void ShowRLinkf(int wn, const record_window_data& rwd);
// Refreshes the controls that show the link state and pushes the record
// into the native controls.
void UpdateBics(int wn);
