// Pictures in form documents: picture files named by a form row, and
// pictures handed to an image field by the document routine.
#pragma once

#include <cstdint>
#include <string>

struct ValRect;
struct handle_dummy_struct;

// Whether a picture file name may be read: a relative name without ".."
// segments inside the data folder's "Pictures/" or "Attach/" folder.
bool FormPictureNameAllowed(const std::string& name);
// Draws a picture from a file (name) on the medium; a missing or refused
// file is logged and draws nothing.
void IntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium);
// Draws picture data (JPEG, PNG, BMP; PDF only with allowPdf).
void IntPicture(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, bool allowPdf);
// A picture row of a form: the file it names, else the pictures handed to
// its field (one per document row for a picture column, repeat 1).
void DocIntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium, int16_t repeat,
                   int16_t size, int16_t field, int16_t gap);
