// The seams the record-list layer fills in lower layers.
#pragma once

// Sets the records layer's reader of settings-block display names.
void InitListsSeams();
