// The archive list of a record (everything linked to it) and the mail
// view's small look-ups: mailbox names and mail tags.
//
// Archive-list image (frozen; wire writers of wire/c4writers): a 32-bit
// big-endian row count, then per row (ArchListRow): paste icon (16; 22
// attachment or navigation link, 23 archive folder, 24 none, 25 note, 0
// separator and information rows), paste text (length-byte string), the
// row's record identifier (string), the link's comment (string), two
// length-byte texts (empty), the icon picture (a handle: the content of
// the record's icon attachment, else the 32-bit -1).
#pragma once

#include <cstdint>
#include <string>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;
struct m4area;

// One row of an archive list; iconSerial > 0 names the "Attach2Vc" record
// whose content is the row's icon picture.
void ArchListRow(m4area* area, int16_t kind, const unsigned char* text, const hstring& id, const hstring& comment,
                 const unsigned char* extra1, const unsigned char* extra2, int iconSerial);
// The paste text of a linked record (the register's display name, ":",
// the key or the folder name, note or comment the register shows) with
// the comment appended (left out when it is the register's name alone);
// the icon number (24 for an empty id or an unknown register).
int AttachPasteStr(const hstring& id, const hstring& comment, std::string& out);
// The same where the caller has read the stored record the id names
// (stored, an image of that register as read, null for none read): its
// fields are taken from there instead of reading it again.
int AttachPasteStr(const hstring& id, const hstring& comment, std::string& out, const void* stored);
// The same for an id the caller has unpacked already (reg null when it
// named no register; keyImage and company as UnpackRecordIdStrH gave them).
int AttachPasteStrOf(FileDesc2* reg, handle_dummy_struct* keyImage, int32_t company, const hstring& comment,
                     std::string& out, const void* stored);
// How a link's comment stands beside the title of the register it names
// in a paste text: the title and a colon first (showKey) when the comment
// is empty, "." or begins with the title and a space (in any case), and
// the comment left out (omitComment) when it is the title and a space,
// byte for byte.
struct PasteTitleUse {
  bool showKey = false;
  bool omitComment = false;
};
PasteTitleUse PasteTitleUseOf(const hstring& comment, const std::string& title);
// The report form of the paste text of an id (length-byte form): the
// company's name and ":" for another company's record, the register's
// display name and ":", then for a transaction or liquidity record " " and
// its display number, for an attachment or note nothing more, for any
// other record its key fields (AddMainKeyFields), which keyText also gets
// after the register's name and ":". Empty for an empty id or an unknown
// register. The text argument is not read.
void AttachPasteStrReport(const unsigned char* id, const hstring& text, std::string& out, std::string& keyText);
// The archive list of the record the identifier names (rebuilt in the
// company holding its register): the "RLinkVc" links from it, then, when
// backLinks is not empty, a "---" row and the links to it. A local call
// and clients of types 8 and 9 get the filtered list: no activities, no
// comment or description links; a plain archive window lists
// attachments, notes and folders, the link-central window the other
// records, the master window and an archive folder everything. No row: an
// information row of the class's user-interface text (none for clients of
// types 9 and 10). *out (freed first) receives the list.
void Do_FillArchiveWindow(handle_dummy_struct** out, const hstring& id, const hstring& backLinks,
                          const hstring& windowClass);
// Client side of archive windows (the window's descriptor keeps the id
// and the list). The id window wn lists: for the master window the current
// user's mailbox record, else the window's own id.
void GetRecidStrForArchive(int wn, hstring& out);
// Request 121 (async, the reply becomes window wn's list) or 68 (waits;
// the reply goes into *handle when wn < 0 and handle is given, else into
// the window's list). False when the request could not be made.
bool Send_FillArchiveW(int wn, const hstring& id, const hstring& flag, bool async, handle_dummy_struct** handle,
                       const hstring& windowClass);
// The answer of request 121: the reply's handle replaces the list of the
// window stored with the request, which is marked for redraw; a window
// closed meanwhile is left alone and the reply dropped.
struct m4message;
int Send_FillArchiveW_Callback(m4message* request);
// Fills (or, in a client of a remote server, asks for) the list of
// archive window wn; "f2" of the window's "RcVc" record asks for the
// links to the record too.
void FillArchiveW2(int wn);
// Looks the name up among the mailboxes ("ConfVc", key "AddrName"): an
// exact name is found as it stands; otherwise the first open mailbox from
// the name's first word on whose "AddrName" begins with that word and
// holds every word of the name (case ignored) gives the name. False (name
// unchanged) for an empty name or no match.
bool Do_FindMailBoxName(hstring& name);
// The number of "MailTagVc" records, then each in main-key order (a
// packed record); 0 without the register.
void Do_GetMailTagsServer(m4area* out);
