// The limited-access filter on the reads a server answers for a client
// session: a record the session may not see (UserCanViewRecord; for a
// record link of "RLinkVc", also one with an end in a register closed to
// the session or an end its limited access hides, whose key and text the
// link would tell) never leaves the server. A read of one record answers "not found" for it; a
// walk in key order steps past it to the next record the session may see.
// Sessions without limited access (and the server's own work, without a
// slot) pass every record; the test costs one slot look-up then.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;

// Whether the session the thread serves has no access to the register, or
// to the register the record identifier (hstring form, a link's end)
// names; false for the server's own work and for an identifier naming no
// register declared here.
bool RegisterClosedToSession(FileDesc2* reg);
bool RecordIdRegisterClosed(const hstring& id);
// Whether the session's limited access may hide records of the register:
// a user limited to his own records and a register with a user field, or
// one limited to his sales group and a register with a group field. What
// sums or counts records of such a register whole would tell of the hidden
// ones. False without limited access and for the server's own work.
bool LimitedAccessHidesIn(const FileDesc2* reg);
// Whether the session may see the record in what the server answers it:
// UserCanViewRecord, and for a record link both ends open to it and, for
// a session of limited access, neither end a record it hides.
bool SessionMaySeeRecord(FileDesc2* reg, void* image);
// Whether the stored record a request names, by the main key of an image
// the client sent or by its identifier (hstring form), is one the session
// may not see: such a record has no window data, panel, archive or
// pictures for it, and its links are not changed. False when no such
// record is stored.
bool StoredRecordHidden(FileDesc2* reg, const void* image);
bool RecordIdHidden(const hstring& id);
// Whether a session of limited access may not write the image: a session
// writes only records it may see, so that it can neither store a record
// under another owner nor move its own to one. written: the image is the
// record as it would be stored, which the session must see; it is also
// refused when the stored record of its main key is one the session may
// not see (a change, removal or lock of another's record). False for
// sessions without limited access and for the server's own work.
bool LimitedWriteRefused(FileDesc2* reg, void* image, bool written);

// A read of one record (by record id, by a matching key, by sequence):
// found when the record may be seen; otherwise false and the image blank.
bool ViewableRead(FileDesc2* reg, void* image, bool found);
// A step in key order (keyName; null or empty: the main key), forward or
// back, that landed on the image (found false: nothing there): steps on in
// the same direction past records the session may not see. False with the
// image blank when no visible record is left. html (may be null): the HTML
// body of the record the image ends on, replaced when the walk moves on;
// recid and position (may be null): those of the record the walk ends on
// (-1 and 0 when none).
bool ViewableStep(FileDesc2* reg, void* image, const char* keyName, bool forward, bool found,
                  handle_dummy_struct** html = nullptr, int32_t* recid = nullptr, int32_t* position = nullptr);
