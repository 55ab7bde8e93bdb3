// Public database operations that write records: inserts, updates,
// removals, invalidations, new and duplicate records and sister fields.
//
// Each runs locally (holding the database around its work, the hooks of
// records/m4hooks.h at their fixed points) or, in a client company, as a
// numbered request to the server, which runs the same operation locally.
//
// Error code of a window write: 0 done; 1 refused by the synchronisation
// rules, the duplicate test, a lock, or (update) a record that is gone; 2
// company locked (inserts); -1 a field error (a duplicate insert reports
// message 1547 against the first field); any other value the register
// check's own result. A write the storage engine refuses (a unique key
// already taken) is refused like the duplicate test and runs no after-hook.
// A client request without a usable reply is a refusal (1), logged.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;

// Only the main thread writes the local database: the storage engine
// stops the program on a write from any other thread. A write asked for on
// another thread (a script page served on an HTTP thread, a background
// job) is refused before it reaches the engine: one line "<what> of
// register <name> refused: may not write on this thread" is logged and the
// result is
// false, which the write gives back as its own failure. A register of a
// client company that its server keeps is written by the server and always
// passes. Every record and block write of this layer asks here first.
bool MayWriteRecords(const FileDesc2* reg, const char* what);
// The same rule for a write the caller knows to be local; the line names
// the kind ("register", "block", ...) and the name.
bool MayWriteLocalDB(const char* what, const char* kind, const char* name);

// The calling thread's next-write sequence: the sequence the next stored
// record takes instead of a fresh one (0: none); consumed by the next
// common insert or update.
uint64_t& ThreadNextWriteSequence();


// ---- Inserts ----

// The common insert: stamps "Sign" (with sign) and "OKBy", stores the
// record for the company. True when stored.
bool m4_InsertPost2(FileDesc2* reg, void* image, int32_t* recid, bool sign, int company);
// The insert of a window (-1: none), scripts and native callers. True when
// stored (error 0).
bool m4_InsertPost1(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window);
// As m4_InsertPost1 right after the caller found the image's main key free
// (Record2Exists): the duplicate test of a register that is not synced,
// the same look-up, is not repeated.
bool m4_InsertPostKeyFree(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window);
// As m4_InsertPost1 for a record with an HTML body (null: none). A mail
// ("MailVc") with "SendFlag" set is stored with it cleared and then
// updated with it set; a refused update is the result.
bool m4_InsertPostWithHtml(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window,
                           handle_dummy_struct* html);
// A programme insert without checks: true when stored.
bool RecordInsert(FileDesc2* reg, void* image);
// Inserts into the company's own copy unless the main key exists there.
bool RecordUnshareInsert(FileDesc2* reg, void* image);
// The record identifier string of the record's copy in the company's own
// copy of a shared register.
bool BuildUnshareRecordIdStr(const FileDesc2* reg, int company, const void* image, hstring& id);

// ---- Saving and storing ----

// Saves a record without hooks or checks: update set, the stored record
// with the old image's main key is updated to the new image (when it
// exists); update clear, the new image is inserted. The database is neither
// held nor flushed here. True when a record was written; false (logged)
// when the rules refused, a key clashed or, with update, no stored record
// has the old image's main key. In a client company the server's answer
// is returned.
bool m4_SavePost(FileDesc2* reg, void* oldImage, void* newImage, bool update);
bool Do_SavePost(FileDesc2* reg, void* oldImage, void* newImage, bool update);
// Stores the record under its main key: inserted when the key is new,
// otherwise the stored record is updated when update allows it. True when
// the record was inserted or updated. A null register logs and gives false.
bool RecordStore(FileDesc2* reg, void* image, bool update);
bool m4_RecordStore(FileDesc2* reg, void* image, bool update);

// ---- Updates ----

// The common update of the stored record recid from oldImage to newImage.
// True when written.
bool m4_UpdatePost2(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int company);
// The full update: the stored record is found by the old image's main key.
// True when written (error 0).
bool Do_UpdatePost4(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int16_t* error);
// As Do_UpdatePost4 for a record with an HTML body (null: none), without
// the "OKBy" stamp.
bool Do_UpdatePostWithHtml(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int16_t* error,
                           handle_dummy_struct* html);
// The window update. True when written.
bool m4_UpdatePostID4(FileDesc2* reg, void* newImage, void* oldImage, int16_t* error, int window);
bool m4_UpdatePostWithHtml(FileDesc2* reg, void* newImage, void* oldImage, int16_t* error, int window,
                           handle_dummy_struct* html);
// A programme update with the update hooks, no check. True when written.
bool RecordUpdate(FileDesc2* reg, void* oldImage, void* newImage, int32_t recid);
// An update by key without hooks, local companies only ("DB Call when in
// client" otherwise). True when written.
bool m4_UpdatePost(FileDesc2* reg, void* oldImage, void* newImage, int company);
// Carry the record links (and, for registers with change-log rules, the
// record history) from the stored record's key to the new one.
void FixRLinks(FileDesc2* reg, void* stored, void* newImage);
void UpdateRHistVc(FileDesc2* reg, void* stored, void* newImage, int company);

// ---- Removals ----

// Removes the record with the image's main key and reads the record that
// takes its place in the key's order (null or empty: main key) into the
// image. False only when the register is now empty; *removed (when given)
// tells whether a record was removed.
bool Do_Remove(FileDesc2* reg, void* image, int32_t value, const char* keyName, bool* removed = nullptr);
bool m4_Remove(FileDesc2* reg, void* image, int32_t value, const char* keyName, int window);
// A plain delete by main key with the record links; no hook.
bool Do_DeletePost(FileDesc2* reg, void* image);
void m4_DeletePost(FileDesc2* reg, void* image);
// A delete by record id with the remove hooks (image null: read by id).
bool m4_DeleteID(FileDesc2* reg, void* image, int32_t recid);
// The invalidation: true when the register's test allowed it and the
// changed record was written.
bool Do_Invalidate(FileDesc2* reg, void* image);
bool m4_Invalidate(FileDesc2* reg, void* image);

// ---- New and duplicate ----

void m4_NewPost(FileDesc2* reg, void* image);
// The record cleared with its register's new-record defaults (m4_NewPost).
class record;
void RecordNew(record& rec);
void m4_DuplicatePost(FileDesc2* reg, void* image);
// Copies the record's main-key values into the sister record's field named
// like the main key, only between fields of one base type.
void CopySisterFields(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage);
