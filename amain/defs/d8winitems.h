// Hands the definition built-ins' window steps to the window builder: the
// built-ins record each step as an item (the builder's name and its
// arguments, winmgr/w4windef.h); this turns the items the builder knows
// into builder calls on the calling thread's definition.
#pragma once

struct W4DefItem;

// Runs the item's builder; false when the builder is not one this layer
// builds (or no window is open for a window step): the step is dropped.
bool ApplyWindowDefItem(const W4DefItem& item);
