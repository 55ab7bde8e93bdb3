#include "client/m4clienthooks.h"

ClientHooks gClientHooks;
