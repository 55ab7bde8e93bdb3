// Internals of the stored record encoding shared with the settings-block
// forms (d4blockpack.cpp): one field written or read by its type.
#pragma once

#include <cstdint>
#include <string>

// Appends one field of a block image (stored byte order): handle types as
// blobs, every text type as plain text, the rest as in a record. False
// when the value cannot be stored (a text over 10000 bytes).
bool D4AddBlockField(std::string& out, int type, int length, const void* value);
// Reads one field at *pos (bounded by size) into dest; false on damage
// (reported as the record unpacker does, by tolerant).
bool D4GetBlockField(const uint8_t* packed, int32_t size, int32_t* pos, bool tolerant, int type, int length,
                     void* dest);
// Reports damage found outside the field readers; returns false.
bool D4UnpackFail(const char* why, bool tolerant);
