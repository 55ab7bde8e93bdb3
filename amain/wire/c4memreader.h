// mem_reader: the read cursor over a received message.
//
// Message fields are big-endian and every multi-byte field starts at an
// even offset (the writers pad, wire/c4writers.h). The bytes come from
// outside (a peer, a file, a stored blob), so no fault in them stops the
// program or makes it allocate more than the bytes that are there. Two
// marks tell the caller what went wrong:
//   failed    the stream is out of step or damaged: a multi-byte read at
//             an odd position with data left ("unaligned get"), a length
//             or count larger than the bytes left, a record, row or pool
//             entry that does not decode. Nothing after it can be
//             trusted; EndMessage closes the connection.
//   past_end  a read ran past the end and got zeros for what was
//             missing. Peers leave out trailing fields, so this alone is
//             no damage; callers that need every field refuse on it
//             (complete()).
// Each reader logs at most one line per kind of fault.
//
// The reader never owns the bytes it reads: whoever set it up keeps them
// alive and unchanged while it is used.
#pragma once

#include <cstdint>
#include <string_view>

class hstring;
class record;
struct FileDesc2;
struct BlockDesc;
struct handle_dummy_struct;
struct m4area;
struct m4date;
struct M4TimeRec;
struct M4DurationRec;
struct m4val;
struct ValRect;
struct m4style;
struct bi_filter;
struct record_window_data;
struct VarPool;
struct clone_challenge;
class dictionary;
template <class T>
class harray2;

struct mem_reader {
  const unsigned char* data = nullptr;
  int32_t length = 0;
  int32_t pos = 0;
  uint8_t failed = 0;    // out of step or damaged
  uint8_t past_end = 0;  // a read ran past the end (zeros were read)
  uint8_t logged = 0;    // fault kinds already logged (bits)
  uint8_t no_reply = 0;  // failed because the request got no reply at all
  uint8_t lost = 0;      // failed because the connection to the server is gone
  void* owner = nullptr;  // the handle holding the bytes, carried along

  // Reads n bytes from position (cut down to n; negative reads as 0).
  void set(const void* bytes, int32_t n, int32_t position);
  // No data, length 0, position 0, no marks.
  void clear();
  // Every field was there and the stream is in step.
  bool complete() const { return !failed && !past_end; }
  // Marks the stream damaged and logs the text once per reader.
  void damage(const char* text);

  // The fixed-size read: n bytes into out (zeros past the end).
  void read(void* out, int32_t n);
  // n bytes lie whole at an even position.
  bool in_step(int32_t n) const { return pos >= 0 && !(pos & 1) && n <= length - pos; }
  int16_t get_int_checked();
  uint8_t get_bool_checked();
  int32_t get_long_checked();
  bool string_at(const char** bytes, int32_t* n);
  // The next 16-bit big-endian value (also a report-object command).
  // The fixed-size items are inline while they lie whole and aligned in
  // the message (every item of a report stream is one of them); the rest
  // goes through read's checks.
  int16_t get_int() {
    if (in_step(2)) {
      const unsigned char* p = data + pos;
      pos += 2;
      return int16_t((p[0] << 8) | p[1]);
    }
    return get_int_checked();
  }
  // A boolean: the second byte of a 16-bit item.
  uint8_t get_bool() {
    if (in_step(2)) {
      pos += 2;
      return data[pos - 1];
    }
    return get_bool_checked();
  }
  // A byte item: the first byte of a 16-bit item.
  int8_t get_byte_item();
  int32_t get_long() {
    if (in_step(4)) {
      const unsigned char* p = data + pos;
      pos += 4;
      return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    return get_long_checked();
  }
  uint64_t get_uint64();
  uint64_t get_seqnr() { return get_uint64(); }
  void get_val(m4val* out);
  // A string; a declared length beyond the message leaves out unchanged
  // and marks the reader failed. Negative lengths read as empty.
  void get_string(hstring& out);
  // The same string in place in the message (empty where get_string
  // leaves its output unchanged): valid while the message is. Inline
  // while the string and its pad lie whole in the message at an even
  // position; the rest goes through string_at's checks.
  std::string_view get_string_view() {
    if (in_step(4)) {
      const unsigned char* p = data + pos;
      const int32_t k = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
      if (k >= 0 && k <= length - pos - 4 - (k & 1)) {
        pos += 4 + k + (k & 1);
        return {reinterpret_cast<const char*>(p + 4), size_t(k)};
      }
    }
    return get_string_view_checked();
  }
  std::string_view get_string_view_checked();
  // A string into a length-byte buffer of max + 1 bytes; the rest skipped.
  void get_to_pstring(unsigned char* out, int max);
  // A string into a zero-terminated buffer of max + 1 bytes.
  void get_cstring(char* out, int max);
  // One length byte and the bytes (object files, archives): no pad and no
  // alignment; at most max kept in out (max + 1 bytes), the rest skipped.
  void get_real_pstring(unsigned char* out, int max);
  // A handle: *h (freed first unless null or the marker) becomes a new
  // handle of the bytes, or null for a length of 0 or less; *size (when
  // given) its size.
  void get_handle(handle_dummy_struct** h, int32_t* size);
  // A byte area: its bytes appended to area (none for FF FF FF FF).
  void get_area(m4area* area);
  // The FF FF marker gives day and month -1, year 0 (2 bytes read).
  void get_date(m4date* out);
  // The FF 00 marker gives all four parts -1 (2 bytes read).
  void get_time(M4TimeRec* out);
  // FF FF gives all parts -1 (2 bytes read).
  void get_duration(M4DurationRec* out);
  void get_val_rect(ValRect* out);
  void* get_pointer();
  uint32_t get_roundoff();

  // ---- Styles and BI filters (wire/c4stylewire.cpp) ----
  // A style of the stream's version; a version of 1 or more given here
  // replaces a non-zero stream version. Version 0 clears the code only.
  void get_style(m4style* style, int version);
  bi_filter get_bi_filter();

  // ---- Record window data (links/l4windowdata.cpp) ----
  // Into an emptied window data (ClearRWD first).
  void get_record_window_data(record_window_data& rwd);

  // ---- Records, rows and arrays (wire/c4records.cpp) ----
  // get_post and get_row (and get_bln below) reach the records layer
  // through the codec's hooks (wire/c4hooks.h); the others are defined
  // there and only the layers above it call them.

  // A record into the caller's image (its own buffers freed first): a
  // length of 0 or -1 clears it to blanks; otherwise the packed record is
  // unpacked and turned to host order. False (logged, reader failed, image
  // cleared) when it does not unpack or is longer than the message.
  bool get_post(FileDesc2* reg, void* image, unsigned char lenient);
  // A record in its text-backup form; false (logged) while that form
  // cannot be read here.
  bool get_vipost(FileDesc2* reg, void* image, unsigned char unused);
  // A matrix row of the register (block null) or of a row block into
  // *rows (freed first); returns *rows. No rows: null.
  void* get_row(FileDesc2* reg, BlockDesc* block, handle_dummy_struct** rows);
  // Appends the records; an unknown register's records are skipped to the
  // end marker. Always true.
  bool get_record_array(harray2<record>& array);

  // ---- Settings blocks (wire/c4records.cpp) ----
  // A declared length beyond the message marks the reader failed (logged)
  // and clears the target. Packed blocks that do not unpack: with lenient
  // set, false and the reader stays in step (the bytes were skipped by
  // their length); without, the reader is marked failed as well.

  // A block of either kind into new data in *out (freed first): a single
  // block's image (blanks for a length of 0 or -1) or the rows (null for
  // none), in host order; *size its size. Returns *out. A block of another
  // kind: skipped, null, *out left as it was.
  void* get_bln(BlockDesc* block, handle_dummy_struct** out, int* size);
  // A single block into the caller's image (its texts freed first). A
  // length below 1 leaves the image as it was.
  bool get_sblock(BlockDesc* block, void* image, unsigned char lenient);
  // A row block's rows into *rows (freed first). A length below 1 leaves
  // *rows as they were.
  bool get_hblock(BlockDesc* block, handle_dummy_struct** rows, unsigned char lenient);

  // ---- Dictionaries (wire/c4dictionary.cpp) ----

  // Merges the items into dict (same key: replaced).
  void get_dictionary(dictionary& dict);

  // ---- Variable pools (wire/c4pools.cpp) ----
  // One pool entry; true when a variable was added. False at the end
  // entry, and at an entry of a type without wire form, which sets
  // *unknown (when given) and marks the reader failed.
  bool get_vp_var(VarPool* pool, unsigned char tolerant, unsigned char* unknown);
  // Entries to the end entry; false (reader failed) when one could not
  // be read.
  bool get_varpool(VarPool* pool, unsigned char unused);

  // ---- The clone's answer (wire/c4structs.cpp) ----

  // The master's check of the clone's answer to the connection's
  // challenge; false, logged without secrets, when it does not match,
  // when no challenge was drawn or when no clone password is set.
  // The slot is read under serverMutex (null: no lock); socket and peer
  // name the connection in the log line.
  bool get_hmac_challenge(const clone_challenge* slot, int32_t socket, const char* peer, void* serverMutex);
};

// The record, message-string and pool readers under the free names the
// criteria, list and record layers call them by: the members above.
inline bool mem_reader_get_post(mem_reader& in, FileDesc2* reg, void* image, bool lenient) {
  return in.get_post(reg, image, lenient ? 1 : 0);
}
inline void mem_reader_get_to_pstring(mem_reader& in, unsigned char* out, int max) { in.get_to_pstring(out, max); }
inline bool mem_reader_get_varpool(mem_reader* in, VarPool* pool) { return in->get_varpool(pool, 0); }

// Raw row-buffer readers over rows this program built with the writers:
// the value at buf + *pos, *pos advanced. end is the buffer's size; a
// value that would pass it reads as zero or empty, *pos becomes end and
// the result is false. A null out skips the value.
bool RLGetInt(int16_t* out, const void* buf, int32_t* pos, int32_t end);
bool RLGetLong(int32_t* out, const void* buf, int32_t* pos, int32_t end);
bool RLGetStrm(hstring* out, const void* buf, int32_t* pos, int32_t end);
// At most 255 bytes kept, as a length-byte string (out: 256 bytes).
bool RLGetStrp(unsigned char* out, const void* buf, int32_t* pos, int32_t end);
// *h (freed first) becomes a new handle of the bytes, null for a length
// of 0 or less.
bool RLGetHandle(handle_dummy_struct** h, const void* buf, int32_t* pos, int32_t end);
