// Comments, descriptions, link texts and record history that clients ask
// the server for, on top of the record links of links/l4rlinks.h.
#pragma once

#include <cstdint>
#include <string>

class hstring;
struct FileDesc2;

// Link kinds of comments and descriptions (frozen in stored links).
constexpr int16_t kCommentLink = 1;
constexpr int16_t kDescriptionLink = 2;

// Stores the comment (description) record, then links the record it
// belongs to (in its company) to it one way, with the link comment
// "COMMENT" and kind 1 ("DESCRIPTION" and kind 2). False when the record
// was not stored.
bool Do_AddComment(FileDesc2* commentReg, void* comment, FileDesc2* reg, void* image, int company);
bool Do_AddDescription(FileDesc2* descriptionReg, void* description, FileDesc2* reg, void* image, int company);
// A link from one identifier to another, stored only when both are
// non-empty and no such link exists.
bool Do_RLinkPost(const hstring& from, const hstring& to, const hstring& comment, int16_t kind);
// Sets the comment of the existing link from the first record to the
// second (an empty text: the target's register name); a missing link is
// not created. True when a link was changed.
bool Do_UpdateRLink(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                    const void* to, const hstring& text);
// A "RHistVc" record for the record in its company: "TransDate",
// "TransTime", "User", "accode", "RecidStr" and, with keepImage, "Math"
// (the packed record); fields the register lacks are left out. False when
// nothing was stored.
bool Do_LogRecordHistory(FileDesc2* reg, void* image, int company, const std::string& user, int16_t action,
                         bool keepImage);
// A new to-do activity ("ActVc": the next free "SerNr", "TodoFlag" 1)
// stored in the thread's company and linked both ways with the record (in
// its company); the stored activity goes to activity (an "ActVc" image).
// False when there is no "ActVc" register or nothing was stored. The
// activity is stored in the user's main company when the script routine
// "GetGlobalUserMainCompany" names one (GetGlobalUserMainCompany), else in
// the thread's company.
bool Do_CreateNewActivity(FileDesc2* reg, void* image, int company, void* activity);
