// Display numbers of transactions and liquidity records: the year code
// text of "IntYc", a "." when that text is not empty, and the number
// ("Number" of a transaction, "TransNr" of a liquidity record).
#pragma once

struct FileDesc2;

// The display number of the image as a length-byte string (256 bytes),
// cut to 255 bytes on a character boundary. False (out empty) when the
// register lacks one of the two fields.
bool TRExtYc(const FileDesc2* reg, const void* image, unsigned char* out);
bool LiqInfoExtYc(const FileDesc2* reg, const void* image, unsigned char* out);
