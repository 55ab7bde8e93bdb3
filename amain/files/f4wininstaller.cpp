#include "files/f4wininstaller.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/hstring.h"
#include "base/m4area.h"
#include "files/f4log.h"

namespace {

constexpr uint16_t kMagicPE32 = 0x10b;
constexpr uint16_t kMagicPE32Plus = 0x20b;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kChecksumInOptional = 64;
constexpr size_t kCertificateEntry = 4 * 8;  // data directory 4

uint32_t Get32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = char(value >> (8 * i));
}

void PutBE32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(value >> shift);
}

std::string Text(const hstring& text) { return std::string(text.data() ? text.data() : "", size_t(text.length())); }

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

}  // namespace

std::string DoMakePayload(int64_t installerLength, const std::string& data) {
  size_t rest = (data.size() + 12) % 512;
  size_t padding = rest == 0 ? 0 : 512 - rest;
  std::string payload(padding, '\0');
  payload += data;
  payload.append(reinterpret_cast<const char*>(kPayloadMagic), 4);
  PutBE32(payload, uint32_t(installerLength + int64_t(padding)));
  PutBE32(payload, uint32_t(data.size()));
  return payload;
}

uint32_t PEImageChecksum(const std::string& image, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t at = 0; at + 1 < image.size(); at += 2) {
    uint32_t word = uint8_t(image[at]) | uint32_t(uint8_t(image[at + 1])) << 8;
    if (at == checksumOffset || at == checksumOffset + 2) word = 0;
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return uint32_t(sum + image.size());
}

bool CombineWindowsInstaller(std::string& image, const std::string& payload, std::string* why) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') {
    *why = "no MZ header";
    return false;
  }
  size_t pe = Get32(image, 0x3c);
  if (pe > image.size() || image.size() - pe < 4 + kFileHeaderSize + 2 || std::memcmp(&image[pe], "PE\0\0", 4) != 0) {
    *why = "could not find PE";
    return false;
  }
  size_t optional = pe + 4 + kFileHeaderSize;
  uint16_t magic = uint16_t(uint8_t(image[optional]) | uint8_t(image[optional + 1]) << 8);
  size_t directories;
  if (magic == kMagicPE32) {
    directories = optional + 96;
  } else if (magic == kMagicPE32Plus) {
    directories = optional + 112;
  } else {
    *why = "unknown optional header magic";
    return false;
  }
  size_t entry = directories + kCertificateEntry;
  if (entry + 8 > image.size()) {
    *why = "the image ends inside its headers";
    return false;
  }
  uint32_t tableOffset = Get32(image, entry);
  uint32_t tableLength = Get32(image, entry + 4);
  if (tableOffset == 0 || tableLength < 8) {
    *why = "the image is not signed";
    return false;
  }
  if (uint64_t(tableOffset) + tableLength != image.size()) {
    *why = "the certificate table does not end the image";
    return false;
  }
  size_t fill = (512 - payload.size() % 512) % 512;
  uint64_t newLength = uint64_t(tableLength) + fill + payload.size();
  if (newLength > UINT32_MAX) {
    *why = "the payload is too large";
    return false;
  }
  Put32(image, entry + 4, uint32_t(newLength));
  Put32(image, tableOffset, uint32_t(newLength));
  image.append(fill, char(0xef));
  image += payload;
  size_t checksum = optional + kChecksumInOptional;
  Put32(image, checksum, 0);
  Put32(image, checksum, PEImageChecksum(image, checksum));
  return true;
}

namespace {

// The installer file whole in image; false (logged) when it cannot be read.
bool LoadInstaller(const std::string& input, std::string* image) {
  std::ifstream in(input, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  *image = whole.str();
  if (!in || image->empty()) {
    Log("could not read the installer " + input);
    return false;
  }
  return true;
}

// The installer in image combined with the payload; false (logged) when
// it cannot be.
bool Combine(const std::string& input, std::string& image, const std::string& payload) {
  std::string why;
  if (CombineWindowsInstaller(image, payload, &why)) return true;
  Log(why + ": " + input);
  return false;
}

}  // namespace

bool DoMakeWindowsInstaller(const hstring& installerPath, const std::string& payload, m4area* area) {
  const std::string input = Text(installerPath);
  std::string image;
  if (!area || !LoadInstaller(input, &image) || !Combine(input, image, payload)) return false;
  AddToM4Area(area, image.data(), int(image.size()));
  return true;
}

bool MakeWindowsInstallerArea(const hstring& installerPath, const hstring&, const hstring& data, m4area* area) {
  std::error_code error;
  const uintmax_t length = std::filesystem::file_size(Text(installerPath), error);
  if (error) {
    Log("could not read the installer " + Text(installerPath));
    return false;
  }
  return DoMakeWindowsInstaller(installerPath, DoMakePayload(int64_t(length), Text(data)), area);
}

bool MakeWindowsInstaller(const hstring& installerPath, const hstring& data, const hstring& outputPath) {
  std::string input = Text(installerPath), output = Text(outputPath);
  std::string image;
  if (!LoadInstaller(input, &image) || !Combine(input, image, DoMakePayload(int64_t(image.size()), Text(data))))
    return false;
  std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(image.data(), std::streamsize(image.size()));
    if (!out.flush()) {
      std::remove(temporary.c_str());
      Log("could not write " + output);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::remove(temporary.c_str());
    Log("could not write " + output);
    return false;
  }
  Log("created combined windows installer " + output);
  return true;
}
