// Fetching the image attached to a record for a window's display area
// (here or from the server by the company's program mode). Main thread
// only.
#pragma once

struct FileDesc2;

// The image handle (owned by the caller; null none) of the record image of
// register reg, for window wn of company `company`.
void* FetchAttachedImage(FileDesc2* reg, void* image, int company, int wn);

// The item ("INVc") of row `row` of the invoice ("IVCashVc") window wn
// shows: true with the item register and a copy of its record (owned by
// the caller, m4free) when the row names an item that exists.
bool ReadInvoiceRowItem(short wn, int row, FileDesc2** item, void** image);
