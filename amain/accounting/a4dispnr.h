// Display numbers of transactions, liquidity records and bank
// reconciliation rows: the year code's text, a "." when that text is not
// empty, and the number (ToStrTRCode).
#pragma once

struct FileDesc2;

// The display number of the image as a length-byte string (256 bytes):
// "IntYc" with "Number" of a transaction, "IntYc" with "TransNr" of a
// liquidity record. False (out empty) when the register lacks a field.
bool TRExtYc(const FileDesc2* reg, const void* image, unsigned char* out);
bool LiqInfoExtYc(const FileDesc2* reg, const void* image, unsigned char* out);
// A transaction's matrix row: for rows of type ("stp") 3 or 4 the display
// number of "CorrYc" with "CorrNr"; any other row leaves out as passed.
void TRDExtYc(const FileDesc2* reg, const void* rowImage, unsigned char* out);
// A bank reconciliation row: "IntYc" with "Number"; a result of exactly
// "0" (no code, no number) is the empty text.
void BankRecWExtYc(const FileDesc2* reg, const void* rowImage, unsigned char* out);
