// What the server layer asks of the layers above it. The start-up seams
// fill the table (startup/m4seams.h); each member has a harmless default
// until then.
#pragma once

class hstring;

struct ServerHooks {
  // Starts the text backup a clone asked for: folder + fileName, named by
  // hour and minute as a timed backup, on the script-job worker when
  // threaded. The backup's end clears the clone mark (server/s4clonetb.h).
  // False when none was started.
  bool (*cloneTextBackup)(short hour, short minute, const hstring& folder, const char* fileName, bool threaded) =
      [](short, short, const hstring&, const char*, bool) { return false; };
};
extern ServerHooks gServerHooks;
