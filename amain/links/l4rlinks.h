// Record links: records of "RLinkVc" that join two record identifier
// strings ("FromRecidStr", "ToRecidStr", "Comment", "LinkType"); the main
// key begins with "FromRecidStr", the key "ToRecKey" with "ToRecidStr".
//
// Stand-in until record links are built: the least the records layer
// calls, working on this installation's database; nothing happens when no
// register "RLinkVc" is declared.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;

// Creates a link from one identifier string to another; false when none
// was stored.
bool RLinkPost(const hstring& from, const hstring& to, const hstring& comment, int16_t linkType);
// Deletes every link from and to the record.
void RemoveRLinks(FileDesc2* reg, const void* image, int company);
// Removes the one link from the identifier to the other, when it exists.
void RemoveRLink(const hstring& from, const hstring& to);
// The text a link to the record shows, into out unless out holds one
// already: an attachment's file name, followed by four spaces and the
// "uploading" text while it is on its way, else by four spaces, its size
// and "KB" when it has one; a mail its header; an activity its comment;
// any other register (but archives and navigation links) its display
// name and the first main-key field.
void SetLinkText(FileDesc2* reg, const void* image, hstring& out);
// Sets the comment of the existing link between two records to the text
// (or, when it is empty, the target's link text); a missing link is not
// made. Runs where the register is served (its record operations reach
// the server of a client company).
bool UpdateRLink(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                 const void* to, const hstring& text);
// Links two records with the comment (or the target's link text) and
// kind; nothing when a register is missing.
bool RLinkRecords(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                  const void* to, const hstring& comment, int16_t kind);
// Gives the copy of a record the links of the record it was copied from:
// links from the source become links from the copy, links to it links to
// the copy (but those from the user's mailbox or from a "body.html"
// attachment). The source's HTML body is not shared: the copy gets a new
// "body.html" attachment with the first body's content.
void CopyRecordLinks(FileDesc2* fromReg, const void* fromImage, FileDesc2* toReg, const void* toImage);
// Re-creates every link from and to the identifier string from under the
// string to, keeping each link's comment and kind, and removes the old
// links.
void MoveRLinks(const hstring& from, const hstring& to);
