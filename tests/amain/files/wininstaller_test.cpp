// The combined Windows installer: payload layout, PE32 and PE32+ images,
// refused images, and the command-line mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/hstring.h"
#include "files/f4wininstaller.h"
#include "testenv.h"

namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}
uint32_t InstallerBe32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}
void SetLe32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = char(value >> (8 * i));
}

constexpr size_t kPe = 0x80;

// A small image: DOS header, "PE\0\0" at 0x80 (odd-free but not at a
// multiple of 8 beyond it), the optional header with 16 directories, and
// a certificate table of 24 bytes ending the file unless told otherwise.
std::string Image(uint16_t magic, bool signedImage = true, bool tableAtEnd = true) {
  size_t optional = kPe + 24;
  size_t directories = optional + (magic == 0x20b ? 112 : 96);
  std::string image(directories + 16 * 8 + 40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  SetLe32(image, 0x3c, kPe);
  std::memcpy(&image[kPe], "PE\0\0", 4);
  image[optional] = char(magic & 0xff);
  image[optional + 1] = char(magic >> 8);
  image.resize((image.size() + 7) / 8 * 8);
  if (signedImage) {
    uint32_t table = uint32_t(image.size());
    image += std::string(24, 's');
    SetLe32(image, table, 24);
    SetLe32(image, directories + 32, table);
    SetLe32(image, directories + 36, 24);
    if (!tableAtEnd) image += "trailing";
  }
  return image;
}

}  // namespace

TEST(WinInstaller, PayloadPaddingAndTrailer) {
  const struct {
    size_t length, total;
  } cases[] = {{500, 512}, {501, 1024}, {0, 512}, {1012, 1024}};
  for (const auto& c : cases) {
    std::string payload = DoMakePayload(3000, std::string(c.length, 'd'));
    ASSERT_EQ(payload.size(), c.total) << c.length;
    size_t padding = c.total - 12 - c.length;
    EXPECT_EQ(payload.substr(payload.size() - 12, 4), std::string("\xe4\x1c\x31\x39", 4));
    EXPECT_EQ(InstallerBe32(payload, payload.size() - 8), 3000 + padding);
    EXPECT_EQ(InstallerBe32(payload, payload.size() - 4), c.length);
    EXPECT_EQ(payload.substr(padding, c.length), std::string(c.length, 'd'));
  }
}

TEST(WinInstaller, CombinesPE32AndPE32Plus) {
  for (uint16_t magic : {uint16_t(0x10b), uint16_t(0x20b)}) {
    std::string image = Image(magic);
    size_t directories = kPe + 24 + (magic == 0x20b ? 112 : 96);
    uint32_t table = Le32(image, directories + 32);
    size_t length = image.size();
    std::string payload = DoMakePayload(int64_t(length), "the payload");
    std::string why;
    ASSERT_TRUE(CombineWindowsInstaller(image, payload, &why)) << why;
    EXPECT_EQ(image.size(), length + payload.size());
    EXPECT_EQ(Le32(image, directories + 32), table);
    EXPECT_EQ(Le32(image, directories + 36), 24 + payload.size());
    EXPECT_EQ(Le32(image, table), 24 + payload.size());
    size_t checksum = kPe + 24 + 64;
    EXPECT_EQ(Le32(image, checksum), PEImageChecksum(image, checksum));
    EXPECT_NE(Le32(image, checksum), 0u);
    // The trailer names where the data is.
    uint32_t at = InstallerBe32(image, image.size() - 8);
    EXPECT_EQ(image.substr(at, InstallerBe32(image, image.size() - 4)), "the payload");
  }
}

TEST(WinInstaller, RefusedImagesStayUnchanged) {
  std::string noMz = Image(0x10b);
  noMz[0] = 'X';
  std::string noPe = Image(0x10b);
  noPe[kPe + 1] = 'X';
  std::string farPe = Image(0x10b);
  SetLe32(farPe, 0x3c, 0x7ffffff0);
  const struct {
    std::string image;
    const char* why;
  } cases[] = {{noMz, "no MZ header"},
               {noPe, "could not find PE"},
               {farPe, "could not find PE"},
               {Image(0x10b, false), "the image is not signed"},
               {Image(0x10b, true, false), "the certificate table does not end the image"},
               {Image(0x107), "unknown optional header magic"},
               {"MZ", "no MZ header"}};
  for (const auto& c : cases) {
    std::string image = c.image, why;
    EXPECT_FALSE(CombineWindowsInstaller(image, DoMakePayload(1, "p"), &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(image, c.image);
  }
}

TEST(WinInstaller, CommandLineWritesOnlyOnSuccess) {
  TempFolder data;
  std::ofstream(data.file("setup.exe"), std::ios::binary) << Image(0x10b);
  std::ofstream(data.file("unsigned.exe"), std::ios::binary) << Image(0x10b, false);
  RunResult bad = RunTarno(data.path(), {"--workdir", data.path(), "--make-windows-installer", "unsigned.exe", "x",
                                         "payload text"});
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(std::filesystem::exists(data.file("wincombined.exe")));
  RunResult good = RunTarno(data.path(), {"--workdir", data.path(), "--make-windows-installer", "setup.exe", "x",
                                          "payload text"});
  EXPECT_EQ(good.status, 0) << ReadWholeFile(data.file("tarno.log"));
  std::string combined = ReadWholeFile(data.file("wincombined.exe"));
  ASSERT_GT(combined.size(), 12u);
  EXPECT_EQ(combined.substr(InstallerBe32(combined, combined.size() - 8), 12), "payload text");
  // The reference reader agrees on the checksum of the PE32 image.
  if (std::system("/usr/bin/python3 -c 'import pefile' 2>/dev/null") == 0) {
    std::string check = "/usr/bin/python3 -c 'import pefile,sys; p=pefile.PE(sys.argv[1], fast_load=True); "
                        "sys.exit(0 if p.OPTIONAL_HEADER.CheckSum == p.generate_checksum() else 1)' " +
                        data.file("wincombined.exe");
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
}
