// The HTML of a medium-21 report attached to its record.
#pragma once

// After a report's run on medium 21: the thread's HTML text (which it
// gives up) is attached on the main thread to the record named by the
// criteria's "RecidStr", under the report's "repname" and ".html".
void FinishDestructiveMedias();
// The main thread's side: attaches and frees the message.
void FinishDestructiveMediasLower(void* message);
