// The long texts of records: the text fields (type M4TextField) whose
// value is a handle of UTF-8 bytes (null: empty) with carriage returns
// ending its lines. Most operations use the first text field of the
// register; those that say "every" walk all of them in field order.
//
// REQUIRES: image is an image of the register (or of the single block)
// given with it. Nothing is done, and empty or zero is answered, for a
// register without text fields.
#pragma once

#include <string>

struct FileDesc2;
struct BlockDesc;
struct m4area;

// The first text field's bytes; empty without one.
std::string GetTextField(const FileDesc2* reg, const void* image);
// The first text field becomes the text followed by a carriage return
// (nothing for an empty text); its old handle is freed.
void SetTextField(const FileDesc2* reg, void* image, const std::string& text);
// The same on the first text field of a single block; false (nothing
// done) for a row block or a block without a text field.
bool SetTextFieldBlock(const BlockDesc* block, void* image, const std::string& text);
// Appends the bytes to every text field (no line end).
void AddToText(const FileDesc2* reg, void* image, const std::string& bytes);
// Appends the area's bytes to every text field.
void AddAreaToText(const FileDesc2* reg, void* image, const m4area* area);
// Appends a carriage return to the first text field.
void AddCRToText(const FileDesc2* reg, void* image);
// Appends the first text field's bytes to the area.
void GetAreaFromText(const FileDesc2* reg, const void* image, m4area* area);

// Puts the text as a line of the first text field. Lines are counted as
// the field's bytes are scanned: a carriage return ends one, and so does a
// line that has reached the default width (the byte found there starts
// the next line); line feeds are skipped. At the n-th line end the field
// becomes the bytes before it, a carriage return, the text and a carriage
// return, and what followed is dropped. With fewer line ends (always for
// n <= 0) the text is appended as a new last line.
void LineToText(const FileDesc2* reg, void* image, int n, const std::string& text);
// The same counting carriage returns only.
void LineToText2(const FileDesc2* reg, void* image, int n, const std::string& text);
// Line n (from 0) of the first text field, word-wrapped to the default
// width and cut to 255 bytes at a character; empty past the last line.
std::string LineFromText(const FileDesc2* reg, const void* image, int n);
// Line n up to its carriage return.
std::string LineFromText2(const FileDesc2* reg, const void* image, int n);
// The numbers of those lines.
int LineTextCnt(const FileDesc2* reg, const void* image);
int LineTextCnt2(const FileDesc2* reg, const void* image);

// The number of characters of the first text field.
int SizeTextCnt(const FileDesc2* reg, const void* image);
int SizeTextCnt(const BlockDesc* block, const void* image);
// count characters after the first start characters of the text fields
// (the last one with content gives them), cut by whole characters to
// fewer than 256 bytes.
std::string StringFromText(const FileDesc2* reg, const void* image, int start, int count);
// Whether the needle occurs in any text field, case-insensitively.
bool SearchTextField(const FileDesc2* reg, const void* image, const std::string& needle);
