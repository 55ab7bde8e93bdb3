#pragma once

// A window's native tables reloaded once the event loop next runs: a burst
// of changes in one pass (rows inserted one by one by a script) reloads
// them once. Without a toolkit that holds reloads, it is SetTablesToReload.
void SetTablesToReloadSoon(int wn);
// The toolkit's held reload (null: reload at once).
void SetTableReloadSoonShell(void (*reloadSoon)(int wn));
