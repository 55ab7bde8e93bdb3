// Feature states and global booleans: small numbers stored by name (any
// letter case) for the whole process, read by native code before it offers
// optional features and set by the product definition and by scripts.
// A second store keeps each feature's default state from the product
// definition, a third named long integers. All are made on first use in
// the global record's ground floor; every access takes one mutex of this
// file, since scripts on any thread set and read them.
#pragma once

#include <cstdint>

class hstring;

// 0 off (also an absent name), 1 and 2 on.
enum kFeatureState : int32_t { kFeatureOff = 0, kFeatureOnDefault = 1, kFeatureOn = 2 };
// 0 when absent; the product definition stores 2.
using kDefaultFeatureState = int32_t;

void SetFeatureState(const hstring& name, int32_t state);
int32_t GetFeatureState(const hstring& name);
int32_t GetFeatureState(const char* name);
void ClearFeatureState(const hstring& name);
void SetDefaultFeatureState(const hstring& name, kDefaultFeatureState state);
kDefaultFeatureState GetDefaultFeatureState(const hstring& name);
// True stores 2, false 0.
void SetGlobalBoolean(const hstring& name, bool value);
// True when the state is 1 or 2.
bool GetGlobalBoolean(const hstring& name);
bool GetGlobalBoolean(const char* name);
void ClearGlobalBoolean(const hstring& name);
// The state from an integer field v and the feature's default state:
// default 1: 2 when v != 0, else 0; default 2: 2 when v == 2, else 1;
// default 3 or 4: 2 when v == 2, else 0; otherwise 0.
void SetFeatureStateFromField(const hstring& name, int32_t v);
// The global boolean from whether the field is non-zero.
void SetGlobalBooleanFromField(const hstring& name, int32_t v);

// Named 32-bit integers of the scripts.
void SetGlobalLongInt(const hstring& name, int32_t value);
int32_t GetGlobalLongInt(const hstring& name);
