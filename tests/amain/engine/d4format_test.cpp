#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "d4fixture.h"

namespace {

TEST(D4Format, DiskPointerArithmetic) {
  struct Case {
    DiskPtr dp;
    uint64_t offset;
  };
  const Case cases[] = {
      {512, 512},
      {1, 1ull << 32},
      {513, (1ull << 32) + 512},
      {D4SectorDp(1u << 23), 1ull << 32},
      {0xFFFFFE00u, 0xFFFFFE00ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D4DpToOffset(c.dp), c.offset) << c.dp;
    EXPECT_EQ(D4OffsetToDp(c.offset), c.dp) << c.dp;
    EXPECT_EQ(D4SectorDp(D4DpSector(c.dp)), c.dp);
  }
  EXPECT_EQ(D4SectorDp(1u << 23), 1u);
  EXPECT_EQ(D4OffsetToDp(1000), 512u);  // the low 9 bits are dropped
  EXPECT_EQ(D4NextDp(D4SectorDp(41)), D4SectorDp(42));
}

TEST(D4Format, SectorTransformation) {
  uint8_t s[kSectorSize] = {};
  D4Put32(s, 0x12345678);
  D4Put32(s + 8, 5);
  D4TransformOut(s, 1024);
  EXPECT_EQ(D4Get32(s + 8), 0xFFFFFC05u);
  EXPECT_EQ(D4Get32(s), 0x12345678u);       // the link is stored as it is
  EXPECT_EQ(D4Get32(s + 4), 0u - 1024u);
  D4TransformIn(s, 1024);
  EXPECT_EQ(D4Get32(s + 8), 5u);
  EXPECT_EQ(D4Get32(s + 508), 0u);
}

// Every word after the link, the last one included, against the word-wise
// rule, with borrows and carries across bytes, at an odd address (the
// transformation works on vector registers where the processor has them).
TEST(D4Format, SectorTransformationOfEveryWordAtAnyAddress) {
  std::mt19937 rnd(7);
  for (DiskPtr dp : {D4SectorDp(1), D4SectorDp(0x7FFFFF), DiskPtr(0xFFFFFE01u), DiskPtr(0x00FF00FFu)}) {
    alignas(32) uint8_t buffer[kSectorSize + 1];
    uint8_t* s = buffer + 1;
    for (int i = 0; i < kSectorSize; i++) s[i] = uint8_t(rnd());
    D4Put32(s + 12, 0);
    D4Put32(s + 16, 0xFFFFFFFFu);
    uint8_t original[kSectorSize];
    std::memcpy(original, s, kSectorSize);
    D4TransformOut(s, dp);
    EXPECT_EQ(std::memcmp(s, original, 4), 0);
    for (int off = 4; off < kSectorSize; off += 4)
      ASSERT_EQ(D4Get32(s + off), D4Get32(original + off) - dp) << "word at " << off << ", dp " << dp;
    D4TransformIn(s, dp);
    EXPECT_EQ(std::memcmp(s, original, kSectorSize), 0) << "dp " << dp;
  }
}

TEST(D4Format, LittleEndianHelpers) {
  uint8_t b[4];
  D4PutWinLong(b, 0x01020304);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(D4GetWinLong(b), 0x01020304);
  D4PutSignedChar(b, -3);
  EXPECT_EQ(D4GetSignedChar(b), -3);
}

TEST(D4Format, DiskErrorsFromErrnoNames) {
  const std::pair<int, int> cases[] = {{EPERM, 101}, {ENOENT, 100}, {EIO, 102}, {EBADF, 103},
                                       {ENOSPC, 104}, {EPIPE, 105}, {EINVAL, 199}};
  for (auto [err, code] : cases) EXPECT_EQ(D4ErrnoToDiskError(err), code) << err;
}

using D4File = D4Test;

TEST_F(D4File, OpenLockAndIdentity) {
  EXPECT_EQ(D4FileOpen(PStr(tmp.file("none.QDB")).p()), 1);
  EXPECT_EQ(D4Thread().dbfd, -1);
  Create();
  // A second open description of the same file is refused by the lock.
  int mine = D4Thread().dbfd;
  EXPECT_EQ(D4FileOpen(PStr(path).p()), 2);
  EXPECT_EQ(D4Thread().dbfd, -1);
  D4Thread().dbfd = mine;
  EXPECT_TRUE(FileIsOurQDB(path.c_str()));
  EXPECT_FALSE(FileIsOurQDB(tmp.path().c_str()));
  Close();
  EXPECT_FALSE(FileIsOurQDB(path.c_str()));

  // Backslashes name the same file; the recorded path keeps them.
  std::string slashed = path;
  slashed[slashed.rfind('/')] = '\\';
  ASSERT_EQ(D4FileOpen(PStr(slashed).p()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(D4E().dbPath + 1), D4E().dbPath[0]), slashed);
  D4FileClose();
}

TEST_F(D4File, SizesAndThreadDescriptors) {
  std::string p = tmp.file("raw.QDB");
  FILE* f = fopen(p.c_str(), "wb");
  std::string bytes(1536, 'x');
  fwrite(bytes.data(), 1, 1000, f);
  fclose(f);
  ASSERT_EQ(D4FileOpen(PStr(p).p()), 0);
  EXPECT_EQ(D4GetEof(), 512u);
  EXPECT_EQ(DBSize(), 0);
  D4SetEof(D4SectorDp(3));
  EXPECT_EQ(DBSize(), 1);
  int mine = D4Thread().dbfd;
  ASSERT_EQ(D4FileOpenInThread(), 0);
  EXPECT_NE(D4Thread().dbfd, mine);
  D4FileCloseInThread();
  D4Thread().dbfd = mine;
  D4FileClose();
  unlink(p.c_str());
  EXPECT_EQ(D4FileOpenInThread(), -1);
  EXPECT_EQ(D4Thread().dbfd, -1);
}

// Reads see what was written since the file was last read, however it
// grew; a read past the end is a short read, also after the file was cut
// (read through a stale mapping it would stop the process).
TEST_F(D4File, ReadsFollowTheFileAsItGrowsAndShrinks) {
  std::string p = tmp.file("grow.QDB");
  FILE* f = fopen(p.c_str(), "wb");
  std::string first(kSectorSize, 'a');
  fwrite(first.data(), 1, first.size(), f);
  fclose(f);
  ASSERT_EQ(D4FileOpen(PStr(p).p()), 0);
  std::vector<uint8_t> got(kSectorSize);
  ASSERT_EQ(D4Disk2Read(got.data(), 0, kSectorSize, false, false), 0);
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 1);
  // Far enough to outgrow any address space reserved at the first read.
  const uint32_t far = (4u << 20) / kSectorSize;
  for (uint32_t s : {1u, 7u, far}) {
    std::vector<uint8_t> bytes(kSectorSize, uint8_t('0' + s % 10));
    D4FileWrite(bytes.data(), D4SectorDp(s), kSectorSize);
    ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(s), kSectorSize, false, false), 0) << s;
    EXPECT_EQ(got, bytes) << s;
  }
  std::vector<uint8_t> again(kSectorSize, 'z');
  D4FileWrite(again.data(), D4SectorDp(1), kSectorSize);
  ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 0);
  EXPECT_EQ(got, again);
  D4SetEof(D4SectorDp(2));
  EXPECT_EQ(D4Disk2Read(got.data(), D4SectorDp(7), kSectorSize, false, false), 1);
  EXPECT_EQ(D4Disk2Read(got.data(), D4SectorDp(far), kSectorSize, false, false), 1);
  ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 0);
  EXPECT_EQ(got, again);
  D4FileClose();
  unlink(p.c_str());
}

// A file cut by another process under the mapping: a read of the part
// that is gone is a short read, which a sector read reports as damage;
// the process gets no signal. The part that is left still reads.
TEST_F(D4File, AFileCutFromOutsideIsDamageNotASignal) {
  std::string p = tmp.file("cut.QDB");
  {
    FILE* f = fopen(p.c_str(), "wb");
    std::string bytes(64 * kSectorSize, 'q');
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  ASSERT_EQ(D4FileOpen(PStr(p).p()), 0);
  std::vector<uint8_t> got(kSectorSize);
  ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(40), kSectorSize, false, false), 0);
  ASSERT_EQ(truncate(p.c_str(), off_t(2 * kSectorSize)), 0);
  EXPECT_EQ(D4Disk2Read(got.data(), D4SectorDp(40), kSectorSize, false, false), 1);
  D4Engine& e = D4E();
  const int64_t before = e.damageCount;
  EXPECT_FALSE(D4PhysSectorRead(got.data(), D4SectorDp(41), V()));
  EXPECT_GT(e.damageCount, before);
  ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 0);
  EXPECT_EQ(got[0], 'q');
  // Cut again after the mapping was made afresh.
  ASSERT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 0);
  ASSERT_EQ(truncate(p.c_str(), 0), 0);
  EXPECT_EQ(D4Disk2Read(got.data(), D4SectorDp(1), kSectorSize, false, false), 1);
  D4FileClose();
  unlink(p.c_str());
}

}  // namespace
