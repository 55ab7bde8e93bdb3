// Record links: records of "RLinkVc" that join two record identifier
// strings ("FromRecidStr", "ToRecidStr", "Comment", "LinkType"); the main
// key begins with "FromRecidStr", the key "ToRecKey" with "ToRecidStr".
//
// Stand-in until record links are built: the least the records layer
// calls, working on this installation's database; nothing happens when no
// register "RLinkVc" is declared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/hstring.h"

class record;
struct FieldDesc;
struct FileDesc2;
struct handle_dummy_struct;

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
// How CopyRecordLinks stores the copy's "body.html" attachment: the mail
// layer registers its AttachNamedFile at start-up (InitMailSeams); while
// none is registered the copy gets no body.
extern bool (*gAttachNamedFileHook)(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                                    const handle_dummy_struct* data);
// Re-creates every link from and to the identifier string from under the
// string to, keeping each link's comment and kind, and removes the old
// links.
void MoveRLinks(const hstring& from, const hstring& to);
// Links the identifier to the record with the comment (empty: the
// record's link text), kind 0: a record put into an archive folder or
// another source named by its id only.
bool RLinkArchive(const hstring& from, FileDesc2* toReg, int toCompany, const void* toImage, const hstring& comment);
// Deletes the record's outgoing links whose target is in none of keep
// (empty: all of them); its incoming links stay. Nothing when the id
// cannot be built.
void RemoveFromRLinks(FileDesc2* reg, const void* image, int company, const std::vector<hstring>& keep);
// Gives an outgoing-mail queue record ("EMailQueVc") the links of the mail
// it was made from: its links to others, and the links to it but the one
// from the user's mailbox.
void CopyMailLinks(FileDesc2* mailReg, const void* mailImage, const void* queueImage);
// The id (company 0) of the current user's mailbox record ("ConfVc" by
// "SerNr"); empty without a mailbox.
void CurUserRecordIdStr(hstring& out);
// The "SerNr" of the record's icon: the first link from it commented
// "Icon." (any case) to an attachment; -1 for none.
int RecordIcon(const hstring& id);
// RecordIcon for the rows of a list asked in ascending identifier order
// (a walk of link targets or sources in key order): each search also
// finds the next record that has links at all, so the records before it
// (most rows: an attachment seldom has links of its own) are answered
// without a search. Identifiers out of that order are searched for.
class RecordIconFinder {
 public:
  int icon(const hstring& id);

 private:
  // The link register and its source field, looked up at the first icon.
  bool resolved_ = false;
  FileDesc2* links_ = nullptr;
  const FieldDesc* fromDesc_ = nullptr;
  hstring asked_;  // the last identifier asked
  hstring next_;   // the first link source at or after asked_
  bool known_ = false;  // next_ (or end_) is known for asked_
  bool end_ = false;    // no link source at or after asked_
};
// The kind of a stored link: its "LinkType", else 1 for the comment
// "COMMENT", 2 for "DESCRIPTION", 0 otherwise.
int LinkType(FileDesc2* links, const void* link);
// LinkType with the link register's fields looked up once, for walks over
// many links of the register.
class LinkTypeReader {
 public:
  explicit LinkTypeReader(FileDesc2* links);
  int operator()(const void* link) const;

 private:
  const FieldDesc* type_ = nullptr;
  const FieldDesc* comment_ = nullptr;
};
// A new mail with no "RecidStr" gets the id of the current mailbox record
// in the thread's company.
void SetDefaultLinktoRecord(void* env, FileDesc2* mailReg, void* mail);
