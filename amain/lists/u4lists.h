// Record lists of windows: the services the window manager calls (the
// model in lists/u4rlist.h, the row fetching in lists/u4rlfetch.h).
#pragma once

#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
