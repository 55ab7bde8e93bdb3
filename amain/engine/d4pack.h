// The stored form of records and their matrix rows: one packed byte form
// for records in the database, journal entries and the wire. The image
// given to the packer and filled by the unpacker is in stored byte order
// (16/32/64-bit integers, date parts and duration hours big-endian).
// Integers below are big-endian unless said otherwise.
//
// Record form (frozen):
//   u32 n                    fields written: the field count less the
//                            trailing fields at their default
//   field 0 .. n-1           each in the form of its type:
//     text types (base 1)    u32 byte count L (at most 10000), L bytes;
//                            M4PrcStr with a declared length above 0 is
//                            first turned into the percentage form
//     packed decimal (2)     tag byte: 0 blank, 1 zero (no bytes follow),
//                            2 the 16 bytes follow, 3 bytes 8..15 follow
//                            (bytes 0..7 are zero)
//     M4Long (5)             4 bytes
//     M4Date (6)             8 bytes: day, month, year (u16 each), 2 bytes
//     M4DateTime (7)         16 bytes as in the image: year, month, day,
//                            hour, minute, second as little-endian u16, 4
//     M4Int (10)             2 bytes
//     M4Time (43)            4 bytes: hour, minute, second, hundredths
//     M4UUID (50)            20 bytes
//     M4CalPeriod (51)       bytes 0..7 of the period, then its length u32
//                            (the image holds the length in host order)
//     M4Duration (52)        u16 hours, minutes, seconds, hundredths, 1 byte
//     M4ULong64 (59)         8 bytes
//     handle types           u32 count n and n bytes; FF FF FF FF alone is
//                            no handle
//     M4Matrix (31)          matrix form; other types write nothing
//   Matrix form: FF FF FF FF alone for no rows; else u32 byte size of the
//   rows, u16 row count (at most 32767), then per row: u32 c, the count of
//   row field positions written (trailing defaults dropped), then row
//   fields 0..c-1 of the row's kind (field 0 always). In rows only
//   M4PackedMatrix of the handle types is stored.
//   Percentage form: 06, the 16 bytes of the m4val, then "%" when the text
//   ended in one; a text that is no number is kept as it stands.
//
// Simple form (records kept inside index entries), at most 130 bytes: all
// fields in order, no count: text as a length byte and the bytes, other
// types their image bytes (packed decimals 16 bytes).
//
// Unpackers check every count against the bytes left before they copy and
// never stop the program: they return false and name the reason (see
// D4UnpackWhy). Bytes from the database file (tolerant false) are reported
// as damage; outside bytes (tolerant true) are only refused.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;
struct ArDesc;
struct handle_dummy_struct;

constexpr int32_t kMaxPackedText = 10000;
constexpr int kMaxSimpleForm = 130;
constexpr int kMaxMatrixRows = 32767;

// A new handle of exactly the packed size, or null when the record cannot
// be stored (a text over 10000 bytes, a matrix of more than 32767 rows, a
// row whose kind is not declared): the reason is logged.
handle_dummy_struct* D4RecordPack(FileDesc2* fd, const void* image);
// Replaces the image's contents with the packed record; false on damage.
[[nodiscard]] bool D4RecordUnpack(FileDesc2* fd, void* image, const void* packed, int32_t size, bool tolerant);
// Reads only field fieldNr of the packed record into its place in the
// image (stored order; a field the record does not store gets its
// default); the image's other fields are not touched. The fields before it
// are stepped over by their lengths. False on damage, and (nothing read)
// when a matrix stands before the field: the caller unpacks whole then.
[[nodiscard]] bool D4RecordUnpackField(FileDesc2* fd, int fieldNr, void* image, const void* packed, int32_t size,
                                       bool tolerant);
// Where field fieldNr of the packed record ends (the bytes D4RecordUnpackField
// reads), checking nothing but lengths and reporting nothing; -1 when the
// size given does not reach it (a longer start of the record is needed,
// or the record is damaged).
int32_t D4PackedFieldEnd(FileDesc2* fd, int fieldNr, const void* packed, int32_t size);

// The matrix form of rows (null: no rows) appended to out; false when
// refused.
bool AddMatrix(ArDesc* ad, const void* rows, int32_t rowsSize, std::string& out);
// Reads a matrix form at *pos (bounded by size) into *rows (freed first).
// Frees every text, handle and matrix of a record image in stored order
// and zeroes it.
void D4ClearImage(const FileDesc2* fd, void* image);
// Frees the rows of a matrix whose images are in stored order, with the
// texts and packed matrices of each row's own kind; *rows becomes null.
// The not-loaded marker is only dropped.
void D4FreeRows(const ArDesc* ad, void** rows);
[[nodiscard]] bool GetMatrix(ArDesc* ad, void** rows, const uint8_t* packed, int32_t* pos, int32_t size,
                             bool tolerant);

// The simple form into out (kMaxSimpleForm bytes); its length, or -1 when
// it would not fit.
int D4SimpleRecordPack(FileDesc2* fd, const void* image, uint8_t* out);
[[nodiscard]] bool D4SimpleRecordUnpack(FileDesc2* fd, void* image, const uint8_t* packed, int32_t size);

// The percentage form of a length-byte text into a length-byte string.
void PackPrcStr(const unsigned char* text, unsigned char* out);

// Why the last unpack on this thread failed.
const std::string& D4UnpackWhy();
