// Number series: the next free serial number of a register, from the rows
// of its number-series block (ranges of numbers, each valid for a range of
// dates) or, for a register without one, from 1..2147483647. The next
// free number is one more than the highest number stored in the range;
// gaps are never filled. -1 means no free number.
//
// Rows of a number-series block: "TSerStart" and "TSerEnd" (32-bit, the
// range), "StartDate" and "EndDate" (a blank date leaves that side open)
// and "TSerCom" (a comment naming the series); used in stored order.
#pragma once

#include <cstdint>
#include <mutex>

#include "values/m4date.h"

struct FileDesc2;
class record;

// The next free number in first..last: first when nothing is stored in
// the range, -1 when last is taken. keyField -1: the main key's serial
// field (the field of its first part; the register's first field when
// that is none); else that field, searched with the key named after it
// or the main key. A field that is neither text nor a 32-bit integer gives
// first. Transactions ("TRVc") are numbered per year code of the date
// ("IntYc", "Number"): -1 when no year covers it.
int32_t NextFreeInTSer(FileDesc2* reg, int32_t first, int32_t last, const m4date* date = nullptr, int keyField = -1);
// The register's number-series block name into out (its size at least
// that of FileDesc2::serialNoBlock); empty when none.
void GetSerBlock(const FileDesc2* reg, char* out);
// Splits the number series shown in the block window `block` at the dates
// of the criteria window `spec` ("sStartDate" S, "sEndDate" E, gap
// "long1" G): each row in force on S (its end date set and not before S,
// its start date blank or not after S) ends on S at its next free number
// F, and a copy of it as it was is added starting on E at F + G. A full
// range (no next number) is left as it is. The block window's rows
// change; saving them is the user's. Nothing happens when no register
// uses the block as its number series.
void MagicSerialFix(int spec, int block);

// The next free number of the named register on the date: requested (0
// or less: none) or, unless ignoreUser, the current user's own number
// selects the row; a non-empty comment selects the rows named by it when
// any row is. -1 for an unknown register or when no row gives one.
int32_t NextFreeSerNr(const char* registerName, const m4date& date, int32_t requested, bool ignoreUser,
                      const char* comment, int keyField = -1);
// The next free number of the record's register today (main key, no
// request, the user's own number ignored).
int32_t NextFreeSerNr(const record& rec);

// One lock per register and company under which numbers are handed out
// until the record holding them is stored: a number read and then
// inserted by two sessions at once would otherwise be given twice. The
// local insert of a register that numbers its records takes it from the
// record check to the store (NumberingLock, registered with the records
// layer); a caller that numbers with NextFreeSerNr and inserts holds it
// around both.
class SeriesLock {
 public:
  explicit SeriesLock(const FileDesc2* reg);
  ~SeriesLock();
  SeriesLock(const SeriesLock&) = delete;
  SeriesLock& operator=(const SeriesLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
};
// Whether inserting into the register gives numbers: auto-numbered
// fields or main key, or a register whose field action numbers it.
bool NumbersOnInsert(const FileDesc2* reg);
// Takes (take) or gives back the register's series lock when it numbers
// on insert.
void NumberingLock(FileDesc2* reg, bool take);

// A new record about to be inserted (state 1): each one-part main key
// marked auto-numbered whose 32-bit value is 0 or less gets the next free
// number in 1..9999999.
void WCheckSerNr(FileDesc2* reg, void* newRec, void* oldRec, int16_t state);
// Auto-numbered fields (M4Long; any other type is a fatal stop): those at
// -1 get the next free number of their own key; cleared back to -1.
void AssignAutonumberedFields(FileDesc2* reg, void* image);
void ClearAutonumberedFields(FileDesc2* reg, void* image);
// A new "UUID" when all its 20 bytes are zero.
void AssignUUIDIfNeeded(FileDesc2* reg, void* image);

// Whether the item has varieties: its code lies in a range of
// "VARMaskBlock" (true, outputs empty), or its item record (by the whole
// code, else by the part before the first ".") has a "VARMask" (the mask
// into mask, "." into separator; length-byte, either may be null).
bool FindItemVAR(const unsigned char* code, unsigned char* separator, unsigned char* mask);
// The scripts' item look-up: the routine "ReadFirstItem" run on the code
// and the item image (an "INVc" image it fills) with the two flags; false
// when the scripts define no such routine.
bool ReadFirstItem(const unsigned char* code, void* itemImage, bool flag1, bool flag2);
// The warn-before-delete option of "LocalMachineBlock".
bool WarnOnDelete();
// Whether numbers are suggested: the thread is not serving a client.
bool SuggestSerialNos();
// A "SynkDBIDRegVc" or "SynkGlobalDBIDRegVc" record's ranges (rows
// "FileName", "From", "To") appended to the number series of their
// registers, unless a range overlaps a stored row; a register without a
// number series is traced and skipped. Other registers are ignored.
void UpdateSyncNumberSeries(FileDesc2* reg, void* image);
