// HTML bodies of records: a record's body is the file of an "Attach2Vc"
// attachment named "body.html" that the record links to ("body.htm" and
// "0.htm" are older names of the same thing). Nothing happens when the
// installation declares no "Attach2Vc" or "RLinkVc".
#pragma once

class record;
struct FileDesc2;
struct handle_dummy_struct;

// The record's HTML body in *html (a new handle the caller frees); left
// alone when the record has none. Of several body attachments the one
// whose link comes last in link order wins; one with a negative
// "FileSize" is no body.
void GetRecordHTML(const record& rec, handle_dummy_struct** html);
// Stores html as a new "body.html" attachment of the stored record and
// links the record to it. html null: nothing.
void StoreRecordHTML(FileDesc2* reg, const void* image, handle_dummy_struct* html);
// Brings the body of an updated record up to date: its "body.html"
// attachment gets the new bytes, or a new one is stored and linked; an
// attachment under an older name is removed with its link and file first.
// html null: only the older-name clean-up.
void UpdateRecordHTML(FileDesc2* reg, const void* image, handle_dummy_struct* html);
