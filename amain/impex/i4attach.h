// Attachment files: the bytes of an "Attach2Vc" record live in one file
// of the attachment folder ("Attach/" of the working folder, read also
// from "Attach2/"), named by the record's "UUID" in its grouped text form
// (40 upper-case hexadecimal digits in five groups joined by "-").
//
// File format (frozen; all words 32-bit little-endian, whatever the
// machine's byte order):
//   0   4  file type code (0; not interpreted)
//   4   4  creator code (0; not interpreted)
//   8   4  N, the length of the data part
//   12  4  M, the length of a second part, -1 none (writers here: -1)
//   16  N  the data
//   16+N M the second part when M > 0 (never produced here)
// A header with N, or M other than -1, above 0x1FFFFFF0 (unsigned) is
// corrupt: readers log it and give nothing.
#pragma once

#include <cstdint>
#include <string>

#include "impex/i4attachname.h"

class hstring;
struct FileDesc2;
class record;
struct handle_dummy_struct;
struct m4area;

constexpr uint32_t kAttachMaxPart = 0x1FFFFFF0;
// Word 0 of a file written from memory by LocalHandle2File: the program's
// document type ("TRNO"); readers take any value there.
constexpr uint32_t kAttachDocumentType = 0x4F4E5254;
// The user message of a name already in use (the name follows).
constexpr int kNameInUseMessage = 1384;

// The data part in a new handle (the caller frees it); null when the file
// is missing or corrupt, the data part is empty, or (limit > 0) the file is
// larger than limit bytes (logged).
handle_dummy_struct* LocalAttachToHandle(const record& attachment, int32_t limit);
// The length of the data part; 0 when the file is missing or corrupt.
int32_t LocalAttachFileSize(const record& attachment);
// The area emptied, then given length bytes of the data part from offset
// (cut at the data part's end); nothing more when the file is missing or
// corrupt.
void LocalAttachPartToArea(const record& attachment, int64_t offset, int32_t length, m4area* area);
// Appends the data part to the area: as it is, or as Base64 (RFC 4648) in
// lines of 64 characters (48 bytes), each ended by a line feed when
// lineBreaks. Nothing for a missing or corrupt file.
void AddAttachFileToArea(const record& attachment, m4area* area, bool base64, bool lineBreaks);
// The size of a copied file (header included) in KB as the copy writers
// report it: -1 stays -1, 0 is 0, 1 to 2047 bytes give 1, more the KB
// rounded down.
int32_t AttachSizeKB(int64_t total);
// The data part of the attachment's file in "Attach/" written as a plain
// file at path (replacing it). False, and no file at path, when the
// attachment file is missing or corrupt (logged) or the copy fails.
bool LocalAttachToFile(const record& attachment, const std::string& path);
// The same for the attachment file of the name ("Attach/", else
// "Attach2/"), with the transfer wait shown and ended.
bool LocalGetTransFile(const std::string& path, const std::string& name);
// The local file copied into "Attach/" + name with the header (0, 0, N,
// -1): its size in KB, or -1 when the name is in use (user message 1384),
// not a plain name, the local file cannot be read, or the copy fails (no
// file is left then).
int32_t LocalTrans2File(const std::string& localPath, const std::string& name);
// The handle's bytes written as "Attach/" + name with the document type in
// word 0: the size in KB, or -1 (an existing name without overwrite shows
// message 1384; a failed write leaves no file).
int32_t LocalHandle2File(const handle_dummy_struct* data, const std::string& name, bool overwrite);
// Inserts text just before the first occurrence of marker (any case) in
// the HTML body the attachment record "body.html" names, and writes the
// file back. False, nothing written, for another record, an empty text or
// marker, a file that cannot be read, or a marker absent or only at the
// very first byte.
bool InsertStringBeforeStringInAttachment(const record& attachment, const std::string& text,
                                          const std::string& marker);
// Removes the attachment file of the name: in a client of a remote
// server by request 83 (the server's status), else the local file found
// in "Attach/" or "Attach2/" (0, or -1 when missing or not removed).
int16_t DeleteAttachFile(const std::string& name);
// Shows position of total bytes of a copy (type 0: attachment), at most
// every 500 ms; the first call only starts the clock.
void FileTransWait(uint64_t position, uint64_t total, int type);
// A new attachment from memory: the record (of "Attach2Vc") is made new,
// gets the file name, "PackTyp" 0, "Uploading" 0, "FileSize" length / 1024,
// the next serial number and a "UUID" when it has none, and is inserted;
// then its file is written. False when the record was not inserted, or
// when its file could not be written: the record is removed again and no
// partial file is left (logged).
bool LocalMemToAttach(const void* data, int32_t length, record& attachment, const hstring& fileName);
// New content for an existing attachment: the stored record (by the main
// key of the given one) is updated with the file name and size, copied
// into attachment, and its file rewritten. False when the record was not
// found or not updated, or the file could not be written (none is left).
bool UpdateAttachment(const void* data, int32_t length, record& attachment, const hstring& fileName);

// ---- A new attachment of its own, linked from a record ----
// A new "Attach2Vc" attachment named fileName holding the handle's bytes
// (none: empty), linked from the record (its identifier in the company).
// False when the attachment could not be stored (nothing is left then) or
// in a client of a remote server, whose attachments travel by upload.
bool AttachNamedFile(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                     const handle_dummy_struct* data);
// The file at sourcePath attached to the record under the last part of
// name (after its last "/", ":" or "\"): stored here (single-user or
// server), or in a client uploaded in the background, the attachment
// recorded with "Uploading" 1 until the upload completes (a failed or
// cancelled upload takes the record and its link away). False when the
// display name is empty, the file cannot be read or nothing was stored.
bool AttachNamedFileC(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                      const std::string& name);
// A new attachment linked from the record, named by the last part of
// name, holding bytes when given, else the file at sourcePath (a client
// of a remote server uploads it in the background); the content id goes
// to "ContentId", the stored name to *storedName when asked. False when
// nothing was stored.
bool AttachNamedFileUuid(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                         const std::string& name, const handle_dummy_struct* bytes, std::string* storedName,
                         const std::string& contentId);
