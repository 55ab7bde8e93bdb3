// The combined Windows installer: a signed installer image (PE32 or PE32+)
// with a payload placed behind its certificate table, the table's lengths
// enlarged to cover it and the image checksum recomputed.
//
// Payload, a multiple of 512 bytes:
//   P zero bytes   P = 512 - ((L + 12) mod 512), 0 when that is 512
//   L data bytes
//   magic          e4 1c 31 39
//   data offset    32-bit big-endian: installer length + P
//   data length    32-bit big-endian: L
// So the combined file always ends with the 12-byte trailer.
//
// PE fields (little-endian): e_lfanew at 0x3C locates "PE\0\0"; the
// optional header follows the 20-byte file header with its magic (0x10b
// PE32, 0x20b PE32+); the checksum is at optional header + 64; the
// certificate-table entry is data directory 4, whose directories start at
// optional header + 96 (PE32) or + 112 (PE32+). The image must be signed
// (table offset not 0) with its table ending the file.
#pragma once

#include <cstdint>
#include <string>

class hstring;
struct m4area;

constexpr unsigned char kPayloadMagic[4] = {0xe4, 0x1c, 0x31, 0x39};

std::string DoMakePayload(int64_t installerLength, const std::string& data);
// The PE image checksum of the bytes, the field at checksumOffset counted
// as 0.
uint32_t PEImageChecksum(const std::string& image, size_t checksumOffset);
// Appends the payload to the image as described. False, with *why, for an
// image that is no PE, unsigned, or whose table does not end it; the image
// is then unchanged.
bool CombineWindowsInstaller(std::string& image, const std::string& payload, std::string* why);
// Loads the installer file, combines it with the payload (made by
// DoMakePayload for the file's length) and appends the result to the area.
// False, logged, with nothing appended, when the file cannot be read or is
// no signed PE image.
bool DoMakeWindowsInstaller(const hstring& installerPath, const std::string& payload, m4area* area);
// Builds the combined installer from the installer file and the data and
// writes it to the output path (through a temporary beside it). False,
// logged, with no output written, when anything fails.
bool MakeWindowsInstaller(const hstring& installerPath, const hstring& data, const hstring& outputPath);
// The same combined installer appended to the area (the second argument,
// the installer file the caller looked up, is not read). False, logged,
// with nothing appended, when anything fails.
bool MakeWindowsInstallerArea(const hstring& installerPath, const hstring& installerFile, const hstring& data,
                              m4area* area);
