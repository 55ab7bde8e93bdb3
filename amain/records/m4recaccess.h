// The records layer's own operations on record, row and block images, as
// the interpreter reaches them through its table (vm/m4rectable.h); the
// records layer installs them at start-up.
#pragma once

#include "vm/m4rectable.h"

// The records layer's own table.
const RecordAccess* DictionaryRecordAccess();
