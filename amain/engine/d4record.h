// Record operations on the local database file: the database layer's
// set-up, create, open and close; storing, updating, deleting and reading
// records and settings blocks; searching records through their indexes,
// reading them in key order and counting them.
//
// Every write keeps the record's segment, each index of its register, the
// sequence index, the header's sequence counter, the journal, the history
// and the observers in step, inside one hold: either all of it happens or
// (refused) nothing does.
//
// Images: D4RecordStore, D4RecordPostUpdate and D4RecordPostDelete take
// and give back images in host byte order (they turn them to stored order
// for their work and back); D4RecordReadRecid, D4RecordSearch,
// D4RecordSearchSequence and D4IndexRecord work on images in stored byte
// order; the D4RecordRead... operations of the key order hand back host
// order.
//
// Unique keys: a store or update whose key bytes already stand in an index
// under another record is refused before anything changes; the caller
// gets false, record id -1 (store) and the name of the clashing key.
//
// Damage found while reading (a missing segment, a record that does not
// unpack, an unknown key name) is reported and the operation fails; none
// of these stop the program.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct BlockDesc;
struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;
struct handle_dummy_struct;

// ---- Set-up, create, open and close ----

// Results of D4DBOpen beyond D4DiskOpen's.
constexpr int16_t kOpenPathTooLong = 6;   // the path passes 255 bytes: refused

// Builds the key descriptors of the index of indexes and of the "Blocks"
// index and starts the segment tree, the disk layer with that cache and the
// index layer. Once per process before the first create or open; may be
// called again (no database open) to start over.
void D4DBInit(int64_t cacheBytes);
// Creates the database file at the path (at most 255 bytes) on the calling
// thread's version; false, logged, when the path is too long or the file
// could not be created.
[[nodiscard]] bool D4DBCreate(const char* path);
// Opens the database file at the path on the calling thread's version and
// keeps the path; D4SegmentOpen's result, or kOpenPathTooLong.
[[nodiscard]] int16_t D4DBOpen(const char* path, bool flag);
// Closes the segment tree and the file of the calling thread's version.
void D4DBClose();
// Called when the program closes down; nothing to do.
void D4DBQuit();
// The built-in key descriptors (null before D4DBInit).
KeyDesc* D4IndexOfIndexesKey();
KeyDesc* D4BlocksKey();

// ---- Store, update, delete and read ----

// The capacity of a clashing key's name given back by a refused write:
// a length-byte string.
constexpr int kClashKeyBytes = 64;

// Stores a new record (image in host order). *recid receives its id: 0 for
// a simple register, -1 when the store was refused because a unique key's
// bytes already stand in its index (clashKey, when given, receives that
// key's name) or the record could not be packed. seq 0: the next sequence.
// True when stored, or when the store is suppressed by a switch (then
// *recid is left as it was).
bool D4RecordStore(FileDesc2* fd, void* image, int32_t* recid, m4sequence seq, int16_t company,
                   unsigned char* clashKey = nullptr);
// Whether D4RecordStore of a record of the register now writes it (or
// refuses it for a taken unique key) and does nothing else: false while
// stores are suppressed or "--only-store=" names another register (the
// store answers true, storing nothing), and while the clone guard watches
// the writes of a clone outside its import (it logs each, and may pass
// them over). Logs nothing.
bool D4RecordStoreWrites(FileDesc2* fd);
// Stores a changed record. The entries that are removed are those of the
// record as stored (read by id), not of oldImage, which only goes to the
// journal, history and observers (it may be null: the stored record is
// taken). *seq: in the sequence to keep (journal replay), out the one used.
// False, nothing changed, when a changed key clashes (clashKey as for the
// store), the record does not exist or cannot be read, or the register is
// simple.
bool D4RecordPostUpdate(FileDesc2* fd, int32_t recid, void* newImage, void* oldImage, m4sequence* seq,
                        int16_t company, unsigned char* clashKey = nullptr);
// Deletes the record with that id: false when there is none or it cannot
// be read (damage reported), the register is simple, or an index entry of
// the record could not be removed (damage reported; the entries already
// removed are put back and the record stays stored).
bool D4RecordIDDelete(FileDesc2* fd, int32_t recid, int16_t company);
// Whether record recid of the register was stored under company. Record
// ids are shared by the companies of the file, their indexes are not: a
// delete or update by id from another company is refused. True as well
// for an id that names no record segment (the read by id reports that).
bool D4RecordOfCompany(FileDesc2* fd, int32_t recid, int16_t company);
// Deletes a record of a simple register given its image (host order);
// false, nothing written, for a register that is not simple.
bool D4RecordPostDelete(FileDesc2* fd, void* image, int16_t company, int32_t recid);
// Reads a record by id into the image (stored byte order). seq may be
// null; flag has no effect. False when the segment is missing, is no
// record, or does not unpack (tolerant: reported less loudly).
bool D4RecordReadRecid(FileDesc2* fd, int32_t recid, void* image, m4sequence* seq, bool flag, bool tolerant);
// Reads the record's field fieldNr into the image in host order (the
// whole record where a matrix stands before the field); the other fields
// may keep what they held. False as D4RecordReadRecid.
bool D4RecordReadRecidField(FileDesc2* fd, int32_t recid, int fieldNr, void* image);
// The sequence kept with the record's segment.
m4sequence D4RecordGetSequence(FileDesc2* fd, int32_t recid);
// The record's sequence, reading the whole segment; false (damage
// reported) when it cannot be read.
bool D4RecordRecidGetSeqNr(FileDesc2* fd, int32_t recid, m4sequence* seq);
// Adds the index entries of one record (image in stored order); false when
// an entry was refused (a clash: logged, the record's other entries stay).
bool D4IndexRecord(FileDesc2* fd, void* image, int32_t recid, m4sequence seq, int16_t company);

// Stores the bytes as the block's segment of the company.
bool D4BlockStore(BlockDesc* block, const void* data, int32_t size, int16_t company);
// Zero-fills the buffer and reads the block's segment into it when there
// is one; false when the segment exists but could not be read.
bool D4BlockRead(BlockDesc* block, void* buffer, int32_t size, int16_t company);
// The segment's size, 0 when the block has none, -1 when it cannot be
// sized.
int32_t D4BlockGetSize(BlockDesc* block, int16_t company);
// The block segment's sequence, 0 when none.
m4sequence D4BlockGetSequence(BlockDesc* block, int16_t company);
// The "Blocks" key of a block name and company into out (at least 40
// bytes); its length, a multiple of 4.
int D4BuildBlocksKey(const char* blockName, int16_t company, uint8_t* out);

// Writes a record (image in host order) field by field to the log.
void DumpRecord(const char* reason, FileDesc2* fd, const void* image);

// ---- Search, key order and count ----

// Searches the key's index (key text: the key's name, optionally ":" and a
// subset suffix) for the key of the image (stored order; a simple
// register's record found is put into it). True when a record id of 0 or
// more was found. An unknown key name: "Error in key" logged, false.
bool D4RecordSearch(FileDesc2* fd, const char* keyText, void* image, int16_t segments, int match, int dir,
                    int32_t* recid, int32_t* position, int16_t company);
// Searches and reads the record found into the image (host order in and
// out).
bool D4RecordReadFirst(FileDesc2* fd, const char* keyText, void* image, int16_t segments, int match, int dir,
                       int32_t* recid, int32_t* position, m4sequence* seq, int16_t company);
// Searches the key's index for a sequence number.
bool D4RecordSearchSequence(FileDesc2* fd, const char* keyText, m4sequence seq, void* image, int16_t segments,
                            int match, int dir, int32_t* recid, int32_t* position, int16_t company,
                            DataBaseVersionType* v);
// Searches by sequence and reads the record found (host order out). A
// tolerant read that fails sets *damaged (when given) and counts as found.
bool D4RecordReadFirstSequence(FileDesc2* fd, const char* keyText, m4sequence seq, void* image, int16_t segments,
                               int match, int dir, int32_t* recid, int32_t* position, m4sequence* seqRead,
                               int16_t company, bool tolerant, bool* damaged);
// Reads the record at a logical number (1-based) of the named key (host
// order out); flag has no effect.
bool D4RecordReadLogicalNr(FileDesc2* fd, const char* keyText, int32_t logical, void* image, int32_t* recid,
                           int16_t company, m4sequence* seq, bool flag, bool tolerant, bool* damaged);
// Reads the next (dir 1) or previous (dir -1) record of a key-order loop
// over the named key (host order out). *position is the logical number of
// the record the loop read last (0: before the first) and becomes that of
// the record read; *recid (when given) is that record's id on entry (-1:
// not known) and becomes the id of the record read. Records are not read
// twice or skipped when the index changes between steps, whatever other
// reads and searches of the index did in between, when the loop passes
// the id it was given last (see D4IndexLoopStep). False at the end, or when
// the index or the record could not be read (a tolerant read of a damaged
// record sets *damaged and counts as read).
bool D4RecordLoopStep(FileDesc2* fd, const char* keyText, int dir, int32_t* position, void* image, int32_t* recid,
                      int16_t company, m4sequence* seq, bool tolerant, bool* damaged);
// As D4RecordLoopStep, reading only field fieldNr of the record into the
// image (D4RecordReadRecidField): a walk that tests one field unpacks no
// other. A simple register's record comes whole from its index entry.
bool D4RecordLoopStepField(FileDesc2* fd, const char* keyText, int dir, int32_t* position, void* image,
                           int32_t* recid, int16_t company, int fieldNr);
// As D4RecordReadLogicalNr, and loads the record's HTML body into a new
// handle (*html left alone when there is none).
bool D4RecordReadLogicalNrWithHtml(FileDesc2* fd, const char* keyText, int32_t logical, void* image,
                                   int32_t* recid, int16_t company, m4sequence* seq, bool flag, bool tolerant,
                                   handle_dummy_struct** html);
// The number of records in the named key's index; 0 when the register has
// no key of exactly that name.
int32_t D4RecordCount(FileDesc2* fd, const char* keyText, int16_t company);
// True when the register names an HTML-flag field and that field of the
// image is not 0.
bool HTMLFlagTest(FileDesc2* fd, const void* image);
