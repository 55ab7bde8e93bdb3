// Fetching the image attached to a record for a window's display area
// (here or from the server by the company's program mode). Main thread
// only.
#pragma once

struct FileDesc2;

// The image handle (owned by the caller; null none) of the record image of
// register reg, for window wn of company `company`.
void* FetchAttachedImage(FileDesc2* reg, void* image, int company, int wn);

// The item ("INVc") named by row `row` of the invoice ("IVCashVc") window
// wn: false when the row names no item that exists; else true, and when
// fetch is set *image receives the item's attached image (owned by the
// caller; null none).
bool InvoiceRowItemImage(short wn, int row, bool fetch, int company, void** image);
