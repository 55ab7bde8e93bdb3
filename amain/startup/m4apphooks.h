// The core's parts of the application object's work (platform/osapp): the idle
// and poll ticks, the launch, the global key commands, the held modifier
// keys and the quit, registered into the application's hook table by the
// start-up sequence (InstallLayerHooks).
#pragma once

void InstallAppHooks();
