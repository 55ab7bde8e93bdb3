// The program version in which each key of a register was defined: an
// index opened by an older program lacks the keys defined after its
// version, and the open rebuilds them.
//
// Stand-in until the dictionary's key builders record the version with
// the key: a key counts as defined in version 0 (present in every
// database) unless set here.
#pragma once

#include <cstdint>

struct KeyDesc;

int32_t KeyVersion(const KeyDesc* kd);
void SetKeyVersion(const KeyDesc* kd, int32_t version);
