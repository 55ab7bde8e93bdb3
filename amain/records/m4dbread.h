// Public database operations that read records: first and last by key,
// by record id, by sequence, by logical number, next and previous, browse
// reads, the register loops and the existence test.
//
// Each decides per call where it runs (records/m4remote.h): locally on the
// storage engine with the register's actual company, or as a numbered
// client request whose reply fills the result, the out-parameters and the
// image. Out-parameters may be null (then they are not written). Images
// are in host byte order.
//
// Key segments: how many leading segments of the key take part (0 or the
// key's count: all). Match: kIxMatch 1 exact, 0 nearest (forwards the
// first record at or after the key, backwards the last at or before it).
// Positions (logical numbers) count from 1 in the key's order.
//
// A read that finds nothing (or whose request failed) gives false; the
// first-reads, the reads by id, sequence and logical number then leave a
// blank image, the last-reads leave the caller's image as it was (a
// failed request: blank).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct KeyDesc;
struct handle_dummy_struct;
struct record_window_data;
class record;

enum kIxMatch : int { kIxNearest = 0, kIxExact = 1 };

// ---- First and last by key ----

bool Do_ReadFirstCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match, int32_t* recid,
                      int32_t* position, uint64_t* seq, int company);
bool m4_ReadFirstLPMain(FileDesc2* reg, void* image, int segments, int match, int32_t* recid, int32_t* position);
bool m4_ReadFirstLPCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match,
                        int32_t* recid, int32_t* position, uint64_t* seq);
bool m4_ReadFirstCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match);
bool m4_ReadLastLPMain(FileDesc2* reg, void* image, int segments, int match, int32_t* recid, int32_t* position);
bool m4_ReadLastCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match, int32_t* recid,
                     int32_t* position);
// As m4_ReadFirstLPMain; a record found gets its HTML body in *html (the
// caller sets it to null first and frees what it gets).
bool Do_ReadFirstMainWithHtml(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                              int32_t* position, int company, handle_dummy_struct** html);
bool m4_ReadFirstLPMainWithHtml(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                                int32_t* position, handle_dummy_struct** html);

// ---- Record id, sequence, existence ----

bool Do_ReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq);
// Whether a record id from outside (a request, a script's argument) may
// be read here as a record of the thread's company: record ids are shared
// by the companies of the file, their indexes are not, so the id of a
// record another company stored is no record of this one. True for a
// register the server serves (it checks there) and for an id that names
// no record (the read reports that).
bool RecordIdOfThreadCompany(FileDesc2* reg, int32_t recid);
bool m4_ReadPostIDNr(FileDesc2* reg, int32_t recid, void* image);
bool m4_ReadFirstSequence(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                          int32_t* position, uint64_t* seq, uint64_t start, bool tolerant, bool* damaged);
bool m4_ReadLastSequence(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                         int32_t* position, uint64_t* seq, uint64_t start);
bool m4_ReadLastSequence(record& rec, int match, int32_t* recid, int32_t* position, uint64_t* seq,
                         uint64_t start);
// Whether a record with the image's main key exists (for a synchronised
// register also: another record with the same value in a unique key); the
// image is not changed.
bool Do_Record2Exists(FileDesc2* reg, const void* image, int32_t* recid);
bool Record2Exists(FileDesc2* reg, const void* image, int32_t* recid);
bool RecordExists(FileDesc2* reg, const void* image);

// ---- Logical numbers and loops ----

bool m4_ReadPostLogicalNr(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                          uint64_t* seq, bool tolerant, bool* damaged);
bool m4_ReadLogicalLPCKey(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                          uint64_t* seq, bool tolerant, bool* damaged);
bool m4_ReadLogicalCKey(FileDesc2* reg, const char* keyName, int32_t logical, void* image);
bool m4_ReadLogicalMain(FileDesc2* reg, int32_t logical, void* image);
bool Do_ReadLogicalOnlyHeader(FileDesc2* reg, const char* keyName, int32_t logical, void* image,
                              int32_t* recid);
// Reads records at logical numbers of a key as m4_ReadPostLogicalNr does,
// for walks over neighbouring numbers (list pages, filtered scans): a
// number next to the one read last steps on from that record as a
// key-order loop does, with no search by position; a step that lands
// elsewhere (the index changed meanwhile), or any other number, is read
// by its position. Counts no read, as m4_ReadPostLogicalNr. As in
// KeyLoop, what cannot change while one thread goes through one walk (the
// register remote or local, its binding and the thread's view, the key's
// name, the company of its records) is decided at the first read.
class LogicalWalk {
 public:
  LogicalWalk(FileDesc2* reg, const char* keyName);
  bool read(int32_t logical, void* image, int32_t* recid, uint64_t* seq);

 private:
  FileDesc2* reg_;
  char key_[256];
  bool bound_ = false, remote_ = false;
  int16_t company_ = 0;
  int32_t last_ = -1, lastId_ = -1;
};
// Loops: *position < 0 starts (by key value, match 0); later calls read
// the next (back: previous) logical number. cont false: false at once.
// *recid is the id of the record the loop read last, in and out (start
// it at -1 beside *position): it tells the loop's own place from other
// reads at its position, so a body that deletes or stores records, or
// searches the same key, neither skips nor repeats one. Every loop passes
// it; without it the step goes by the logical number alone.
bool m4_LoopMain(FileDesc2* reg, void* image, int segments, bool cont, int32_t* position,
                 int32_t* recid = nullptr);
bool m4_LoopCKey(FileDesc2* reg, const char* keyName, void* image, int segments, bool cont, int32_t* position,
                 int32_t* recid = nullptr);
bool m4_LoopCKeyID(FileDesc2* reg, const char* keyName, void* image, int segments, bool cont, int32_t* recid,
                   int32_t* position, uint64_t* seq);
bool m4_LoopBackCKey(FileDesc2* reg, const char* keyName, void* image, int16_t segments, bool cont,
                     int32_t* position, int32_t* recid = nullptr);
bool m4_LoopSequence(FileDesc2* reg, uint64_t start, void* image, int segments, bool cont, int32_t* recid,
                     int32_t* position, bool tolerant, bool* damaged);
bool m4_LoopSequence(record& rec, uint64_t start, int32_t* recid, int32_t* position, bool tolerant,
                     bool* damaged);
// A forward key-order loop that reads many records in a row, as
// m4_LoopCKey with a position and record id of its own. What every step
// of m4_LoopCKey decides again and that cannot change while one thread
// goes through one loop (the register remote or local, its binding and
// the thread's view of the database, the key's name, the company the
// register's records belong to) is decided at the first read. The loop
// reads on from its last record as m4_LoopCKey does: records are neither
// read twice nor skipped when the index changes between steps.
class KeyLoop {
 public:
  KeyLoop(FileDesc2* reg, const char* keyName);
  // The next record into image; the first call reads the record nearest
  // the key values of image (segments as m4_LoopCKey's). False at the end.
  bool next(void* image, int segments);

 private:
  FileDesc2* reg_;
  char key_[256];
  bool remote_ = false;
  int16_t company_ = 0;
  int32_t position_ = -1, recid_ = -1;
};
// Reads by key, as m4_ReadFirstCKey, that come back to the same few keys
// again and again (a report's look-up of each line's customer). What a
// key's values read (the record found, or none) is kept and given again
// while the database stands as it stood then: the same version of the
// thread's view, its header's sequence (every record written moves it) and
// the count of changed sectors (a write taken back moves that). A register
// on a server, and a key one of whose segments is not a plain field of the
// image, are read every time. At most kMaxKept keys or kMaxBytes of kept
// images: past either the kept reads start over.
class KeyLookup {
 public:
  KeyLookup(FileDesc2* reg, const char* keyName);
  ~KeyLookup();
  KeyLookup(const KeyLookup&) = delete;
  KeyLookup& operator=(const KeyLookup&) = delete;
  // As m4_ReadFirstCKey(reg, keyName, image, segments, match). Whether
  // the register is on a server is decided at the first read, as for a
  // KeyLoop.
  bool read(void* image, int segments, int match);

  static constexpr size_t kMaxKept = 8192;
  static constexpr size_t kMaxBytes = 16u << 20;

 private:
  struct Kept;
  struct State {
    const void* version = nullptr;
    uint64_t serial = 0, sequence = 0, sectors = 0;
    int16_t company = 0;
    bool operator==(const State&) const = default;
  };
  // A field of the register's image: its offset and bytes, or a text.
  struct Field {
    int32_t fo;
    int32_t bytes;  // 0: a text
  };
  bool sourceOf(const void* image, int segments, int match, std::string* out) const;
  State now() const;
  void forget();
  Kept* find(uint64_t hash) const;
  void keep(Kept* k);
  void give(const Kept& k, void* image) const;

  FileDesc2* reg_;
  char key_[256];
  KeyDesc* kd_ = nullptr;
  bool bound_ = false, remote_ = false;
  State state_;
  size_t bytes_ = 0, count_ = 0;
  std::string probe_;
  std::vector<Field> fields_;
  // Open addressing by the source's hash, a power of two long.
  std::vector<Kept*> slots_;
};
// The index of indexes: name (length-byte, 256 bytes) in and out; true
// when an entry was found.
bool m4_LoopIndex(unsigned char* name, int32_t* position);
// Whether the register keeps its records inside its index.
bool SimpleFile(const FileDesc2* reg);

// ---- Next, previous, browse reads ----

bool m4_NextPost(FileDesc2* reg, void* image, const char* keyName);
bool m4_PreviousPost(FileDesc2* reg, void* image, const char* keyName);
bool m4_NextPostWithHtml(FileDesc2* reg, void* image, const char* keyName, handle_dummy_struct** html);
bool m4_PreviousPostWithHtml(FileDesc2* reg, void* image, const char* keyName, handle_dummy_struct** html);
bool Do_BrowseReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq, record_window_data* rwd);
bool m4_BrowseReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, record_window_data* rwd);
// The browse read with the record's HTML body in *html (looked up also
// when the read failed).
bool Do_BrowseReadPostWithHtmlIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq,
                                   record_window_data* rwd, handle_dummy_struct** html);
bool m4_BrowseReadPostWithHtmlIDNr(FileDesc2* reg, int32_t recid, void* image, record_window_data* rwd,
                                   handle_dummy_struct** html);
bool Do_ReadMlistRow(FileDesc2* reg, int32_t row, void* image, const char* keyName, int32_t* recid,
                     bool reverse);
// GetRecordHTML (a record's HTML body) is in records/m4rechtml.h.

// The name of the register's main key (GetCMainKey) as a C string that
// lives as long as the register; empty when it has no key.
const char* MainKeyName(const FileDesc2* reg);

// The serial number after the register's last one in main-key order (its
// key's first field the number "SerNr"): 1 for an empty register or one
// without a main key.
int32_t NextSerialNumber(FileDesc2* reg);
