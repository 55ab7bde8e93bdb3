// Pictures in form documents: picture files named by a form row, and
// pictures handed to an image field by the document routine.
#pragma once

#include <cstdint>
#include <string>

class record;
struct FileDesc2;
struct ValRect;
struct handle_dummy_struct;

// The picture data kinds (kImageDataType): 0 none, 1 BMP, 2 JPEG, 3 PNG,
// 4 PDF, 5 EPS.
// The kind the output target can take: 3 for local output and on the PDF
// media, else by the served client's type (0: no attached pictures).
int16_t SupportedImageDataType();
// The first picture attached to the record (its identifier in the
// company) whose file name equals fileName (any name when it is empty),
// its kind from the name's extension (BMP 1, JPG/JPEG 2, PNG 3, PDF 4,
// EPS 5); loaded whole into a handle the caller frees; null when none.
handle_dummy_struct* GetSupportedAttachedImageHandle(record& rec, int company, const std::string& fileName,
                                                     int16_t* kind);
// The first attachment of the wanted kind (*kind on entry: 1 ".BMP", 2
// "JPG"/"JPEG", 3 "PNG", 4 "PDF", 5 "EPS" at the end of its name); *kind
// 0 when none was loaded.
handle_dummy_struct* GetAttachedImageHandleType(record& rec, int company, int16_t* kind);
// A picture attached to a form record ("DocVc") whose file name ends the
// given name (as many trailing bytes as the file name has).
handle_dummy_struct* DocGetAttachedImageHandle(record& form, const char* name);
// Screen drawing in the window: picture kind 2 (bitmap) drawn fitted into
// the box, centred when just is 1; stored pictures (kind 0), PDF (3) and
// anything else as the placeholder, which this platform's screen cannot
// draw them.
void ScreenImage(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t kind, int16_t window);
// A frame around the box (right and bottom one unit outside) and both
// diagonals in pen pattern 15; the pen is left at pattern 2.
void ImagePlaceHolder(const ValRect& box);
// The HTML body ("body.html") attached to the document's record, printed
// in the box.
void DocIntHTML(const ValRect& box, int16_t just, int16_t medium);

// Whether a picture file name may be read: a relative name without ".."
// segments inside the data folder's "Pictures/" or "Attach/" folder.
bool FormPictureNameAllowed(const std::string& name);
// Draws a picture from a file (name) on the medium by its name's ending:
// ".EPS" an EPS picture placed by its bounding box, ".PIC" or ".PICT" a
// PICT picture (the file's 512-byte header skipped), ".PDF" a PDF page,
// else a bitmap; a missing or refused file is logged and draws nothing.
void IntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium);
// Draws picture data (JPEG, PNG, BMP, EPS; PDF only with allowPdf).
void IntPicture(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, bool allowPdf);
// A picture row of a form: the file it names, else the pictures handed to
// its field (one per document row for a picture column, repeat 1).
void DocIntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium, int16_t repeat,
                   int16_t size, int16_t field, int16_t gap);
// The company logo's file ("CompanyLogoFile" of "CYBlock"; empty: none).
std::string CompanyLogoFile();
// Attaches the picture files of the form's picture rows (a row without a
// file: the company logo) to the form record, each unless an attachment
// of that file name is linked already. Refused names are logged.
void DocAttachImg(record& form);

// Attaching a file to a record (the mail layer's, lent at start-up): the
// file at path under the name, linked from the record in the company.
struct FormAttachHooks {
  bool (*attach)(const std::string& path, FileDesc2* reg, const void* image, int company,
                 const std::string& name) = nullptr;
};
inline FormAttachHooks gFormAttachHooks;
