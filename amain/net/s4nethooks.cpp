#include "net/s4nethooks.h"

NetHooks gNetHooks;
