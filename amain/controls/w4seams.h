// The seams the controls layer fills in lower layers.
#pragma once

// Sets the definitions' reader of the access-group window's record and
// the themed drawing back end's colour resolver.
void InitControlsSeams();
