// Names of device types and program types, as window-definition tags and
// developer listings give them.
#pragma once

// The name of a device (compile) type 0..14 ("computer" for 0), else
// "unknown".
const char* DeviceTypeName(int type);
// The product name of a program type 0..73, else (or for a type with no
// product name) "unknown".
const char* ProgramTypeName(int type);
