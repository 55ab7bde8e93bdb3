// Reading record links: from a record to the n-th record it links to,
// and back from a record to the n-th record of a register that links to
// it. Links are records of "RLinkVc" (l4rlinks.h); the forward walk reads
// them by the main key (from "FromRecidStr"), the backward walk by the key
// "ToRecKey" (from "ToRecidStr"). n counts from 1 among the links that
// qualify, in the key's order.
//
// A linked record is read in the company its identifier names; the
// thread's company is switched for that read only. A link naming a company
// this installation does not have is not followed (that link reads as not
// found). The thread's company, client slot and language state are the
// same after a call as before it.
#pragma once

#include <cstdint>

struct FileDesc2;
class record;

// The n-th link from the record. target null: every link counts, true at
// the n-th with the link copied to link (when given). target given: only
// links to records of target count; at the n-th the link goes to link
// (when given) and the linked record is read by its main key into
// targetImage; the result is that read's. False when fewer than n links
// qualify.
bool m4_ReadRecordLink(FileDesc2* reg, const void* image, int16_t n, FileDesc2* target, void* targetImage,
                       void* link);
bool m4_ReadRecordLink(const record& rec, int16_t n, record& target, record* link);
// The n-th record of source that links to the record: read by its main key
// into sourceImage (the result is that read's); the link goes to link
// (when given). False when fewer than n such links exist.
bool m4_ReadRecordToLink(FileDesc2* reg, const void* image, int16_t n, FileDesc2* source, void* sourceImage,
                         void* link);
