// What the script layer lends to the layers above it that keep hooks of
// their own: registered by them at start-up (and by the test set-up)
// before any thread runs scripts.
#pragma once

#include <string>

struct FileDesc2;

// Runs the routine a data observer names (RECORD, RECORD, LONGINT, STRING,
// STRING) with the new and old images, the action, the observer's context
// and the changed fields; a missing or misdeclared routine is logged and
// nothing runs. The records layer registers it as the observers' runner.
void RunObserverRoutine(FileDesc2* reg, void* newImage, void* oldImage, int action, const std::string& routineName,
                        const std::string& context, const std::string& changes);
