// The seams the window shell fills in lower layers.
#pragma once

// The login's loading of the mail tags; the window built-ins' commands.
void InitCommandsSeams();

struct m4_uuid_t;
// Where the current app goes (the start-up layer's, set at start-up); the
// app command does nothing without it.
void SetCurrentAppSink(void (*sink)(const m4_uuid_t& app));
// The app command: when window wn shows a record of the app register
// "VelmoraVc", its "UUID" becomes the current app.
void SetApp(short wn);
