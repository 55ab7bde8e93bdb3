// The members of the families that have their body here: one switch per
// family over the index. Members not listed run the neutral body of the
// dispatcher (b4dispatch.h).
#pragma once

#include "builtins/b4dispatch.h"

// The body of the member, or null when the family has no case for it.
BuiltinFn BuiltinBody(kBuiltinFamily family, int index);
