// The script built-ins that read and change an open window: its subset,
// name argument, company, field texts and paste-special class, starting
// an edit, invalidating its record and reloading the user interface.
// Windows live on the main thread: a script running on another thread
// gets empty answers and changes nothing.
#pragma once

void InstallWindowBuiltins();
