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

// ---- HTML bodies ----
//
// A record's HTML body is its linked "Attach2Vc" attachment named
// "body.html" (records/m4rechtml.h); only that name is read or written
// here. Its body part runs from after the first "<BODY ...>" to the last
// "</BODY>" (any case); text added at the end goes before the end marker
// comment, text added at the start after the start marker comment.

class hstring;
class record;
struct glExecType;
struct m4area;
struct handle_dummy_struct;

constexpr char kHtmlEndMarker[] = "<!-- 76A83153-C05C-4397-9739-5BF00C3BEF6D -->";
constexpr char kHtmlStartMarker[] = "<!-- 5DB0FE7B-C546-4458-BD1E-A8D4F5A01546 -->";

// The record's body attachment ("body.html", "body.htm" or "0.htm") into
// attachment, found through the record's links; false without one.
bool GetHtmlAttachmentRecord(FileDesc2* reg, const void* image, record& attachment);
// The body part of an HTML document.
std::string GetBodyHtml(const std::string& document);
// Inserts the bytes (their body part when they hold a "<BODY" tag) into the
// document, at the end or at the start; a document of at most one byte
// becomes the empty body template first.
void AddBufferToHtml(std::string& document, const std::string& bytes, bool atEnd);
// The empty body template.
std::string EmptyHtmlTemplate();
// The record's HTML body as plain text (the converter of mail/n4sgml.h);
// empty when it has none or the conversion fails.
std::string AttachedHtmlToText(FileDesc2* reg, const void* image);
// Whether the needle occurs in that text, case-insensitively.
bool SearchHtml(FileDesc2* reg, const void* image, const std::string& needle);
// Inserts every text field of the source (escaped for HTML with line
// breaks as "<br>" unless isHtml; in "<div>" when wrap) into the target's
// "body.html" body and writes the body's file back. False when the target
// has no body that loads.
bool AddToHtmlRecord(FileDesc2* source, const void* sourceImage, bool isHtml, FileDesc2* target,
                     const void* targetImage, bool atEnd, bool wrap);
// Inserts the body part of the source's "body.html" body into the
// target's; false when either is missing or does not load.
bool AddHtmlRecordToHtmlRecord(FileDesc2* source, const void* sourceImage, FileDesc2* target,
                               const void* targetImage, bool atEnd);
// Inserts the text into the HTML of window wn: only for a window number 1
// to 100 whose window is open and edits HTML; anything else does nothing.
// False when nothing was inserted.
bool AddStringToHtml(short wn, const std::string& text, bool atEnd);
// One text into the record's "body.html" body (escaped with line breaks
// as "<br>" unless isHtml), followed by "<br>"; the file is written back.
bool LineTextPutToHtmlRecord(FileDesc2* reg, const void* image, const std::string& text, bool isHtml, bool atEnd);
// The source's HTML as plain text appended to every text field of the
// target: the "body.html" body of a letter, mail or HTML template, else
// each text field of the source taken as HTML. False when nothing came.
bool AddHtmlRecordToText(FileDesc2* source, const void* sourceImage, FileDesc2* target, void* targetImage);
// Into the HTML of editor window wn (1 to 100, open, editing HTML): the
// body part of an "LTxtVc" record's body, else every text field as it is.
bool AddTextToHtml(short wn, FileDesc2* reg, const void* image, bool atEnd);
// Placeholders: every "?name?" (the name's bytes all above 32) replaced by
// the string the routine leaves in its first argument, called with that
// string, the two records and the name; a routine that is not there
// removes the placeholder. A placeholder broken by a space or control
// byte, and one left open at the end, stay as they are.
std::string ParseText(const std::string& text, void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2,
                      const char* routine, glExecType* exec);
// The first text field with a value, expanded, into the area (emptied).
void ParseTextField(m4area* out, void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2, const char* routine,
                    glExecType* exec);
// The whole "body.html" document expanded and written back.
bool ParseHtmlField(void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2, const char* routine, glExecType* exec);
// The text fields (or the HTML body as text) as lines of the report output
// (the area), each ending with CR.
void PrintRecordText(FileDesc2* reg, const void* image, short a, short b, m4area* out);
void PrintRecordHtmlAsText(FileDesc2* reg, const void* image, short a, short b, m4area* out);
