// Key builders: the keys of the register being defined, appended to its
// key work area in definition order (d8dict.h gives the key layout), and
// the key test of a finished register.
//
// Order within one key: Key2Begin, its name segments (KeyNameSeg), its
// segments (Key2Seg), then StoreInBaseKey if wanted. Every builder does
// nothing while no register is being defined.
#pragma once

#include "defs/d8dict.h"

// Begins a key. A name already used by a key of the register (letter case
// ignored) stops the program ("Key <name> already exists on register
// <cname>"), and so does a 202nd key ("Too many keys on"). After the
// start-up's definition run both are refused (DefinitionFault, d8build.h):
// no key is begun and the segments that follow are dropped.
void Key2Begin(const char* name, short isMain, short autoNumber, short unique, short kind, int keyParam);
// Adds a segment: a field of the register by exact name, or a synthetic
// segment by digit ("3" the 4-byte sequence, "2" a 62-byte text). A name
// that gives no field (or another digit) is reported "KeySegment not
// found: " and makes the key kind 3, which the engine keeps no index for.
void Key2Seg(const char* name);
// Adds a name segment of the kind (0 field, 2 matrix fields, 3 list, 4
// tags; 0 becomes 1 for an M4Long field and 5 for an M4Int-based one).
void KeyNameSeg(const char* name, const char* name2, short kind);
// The offset and type of a row field of the register's matrix; -1 and a
// report "MatrixField not found: " when none.
int MatrixFieldNameToOffset(const char* name, short* typeOut);
void StoreInBaseKey();
// The synchronisation index: key "SyncIndex" of kind 2 on the register's
// sequence segment, and the register marked as having one.
void SynchronizationIndex();
// Removes the first key of exactly that name; logs "Cannot find index to
// disable: " when none.
void DisableIndex(const hstring& name);
// True when the finished register has a key of that name (case ignored).
bool KeyExists(const FileDesc2* desc, const char* name);
// The same among the keys of the register being defined.
bool WorkKeyExists(const char* name);
