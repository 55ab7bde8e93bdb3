// Pictures by number for the core: PNG files of the resources' "icons"
// folder first, then the picture table loaded from the program's picture
// file, else the program's own drawing of the picture where it has one,
// else a placeholder showing the number. Images are cached for the
// whole run (dimmed variants under the number + 50000); icons drawn in
// windows keep the size of their first drawing. Picture data held in a
// handle (attachments, captured images) is shown in a rectangle in three
// scaling modes.
//
// The table is read as outside data: an entry whose length is not
// width x height x 4, or that does not end inside the table, stops the
// walk with a log line.
//
// The images themselves belong to the desktop side (gOSImageBackend);
// without it the look-ups still fold numbers, walk the table and report
// each drawing to the recording sink of osdraw.h. Main thread only, but
// for OSFindPicture and OSPictureFileData, which only read (the report
// threads' PDF and HTML media look pictures up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/osdraw.h"

// ---- The picture table ----

// One entry as the walk found it: pixels in alpha, red, green, blue order.
struct OSPictureEntry {
  int number = 0;
  int resolution = 0;  // 0 normal, 1 double
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  uint32_t length = 0;
};
// Installs the loaded table (the bytes stay the caller's for the run);
// null removes it. Without one installed the walks read the picture set
// the program loaded from its picture file.
void OSSetPictureTable(const uint8_t* table, size_t size);
// The first entry with the number and resolution; false when none (or
// the walk stopped at a damaged entry).
bool OSFindPicture(int number, int resolution, OSPictureEntry* out);
// Walks the whole table: the number of sound entries before the end or a
// damaged one (fuzzing and diagnostics).
int OSWalkPictureTable(const uint8_t* table, size_t size);
// Dims a copy of pixels: red, green, blue become byte / 2 + byte / 4.
void OSDimPixels(const uint8_t* in, uint8_t* out, size_t length);
// Folds 701..709 to 701.
int OSFoldPictureNumber(int n);
// The bytes of the resources' "icons/<number>.png"; false when there is
// no such file (or it is empty).
bool OSPictureFileData(int number, std::string* data);

// ---- Images ----

// An image of the desktop side (null none); its size in points.
using OSImage = void*;
struct OSImageBackend {
  // An image of alpha-first pixels (kept by the caller for the run).
  OSImage (*fromPixels)(const uint8_t* pixels, int width, int height) = nullptr;
  // An image of file data in any format the platform reads; null none.
  OSImage (*fromData)(const uint8_t* data, size_t size) = nullptr;
  // The image drawn at half its size, with high-quality scaling.
  OSImage (*halved)(OSImage image) = nullptr;
  // The image of a picture the set lacks: the program's own drawing of
  // it (OSStandInPictureOf), else 32 x 24 showing the number in a reddish
  // colour.
  OSImage (*placeholder)(int number) = nullptr;
  OSImage (*empty)() = nullptr;
  void (*size)(OSImage image, double* width, double* height) = nullptr;
  // Draws the image into a view rectangle with the opacity.
  void (*draw)(void* view, OSImage image, const OSRectF& r, double fraction) = nullptr;
  // The application's icon; null none.
  OSImage (*applicationIcon)() = nullptr;
  void (*release)(OSImage image) = nullptr;
};
extern OSImageBackend gOSImageBackend;

// The resource folder holding "icons/" (the program's folder unless set).
std::string OSGetResourceFolder();
void OSSetResourceFolder(const std::string& folder);

OSImage GetNSImage(int16_t n, bool dimmed, bool doubleRes);
OSImage GetNSImage(int16_t n, bool dimmed);
// Draws picture n with its top left at (h, v); true when it exists.
bool DrawM4Pix3(int wn, int16_t n, int h, int v, int maxWidth, int maxHeight, double fraction, bool dimmed,
                bool limit, bool erase, const M4Rect* unused = nullptr);
bool DrawM4Pix(int wn, int16_t n, int h, int v);
// The core's icon calls (R2PlotIcon and R3PlotIcon with the window
// argument are declared with the mouse and list feedback, osmouse.h and
// oslists.h, and draw through here).
void OSPlotIcon(int wn, int n, int h, int v, bool erase);
void OSPlotIconCaption(int wn, int n, int h, int v, const std::string& caption, bool highlight);
void R3PlotIconLabel(int wn, int h, int v, const char* text, bool flag);
void OSPlotApplicationIcon(int wn, int16_t h, int16_t v, bool erase);
// Scaling modes of shown picture data.
enum kScaleMode : int { kScaleNatural = 0, kScaleFit = 1, kScaleFill = 2 };
// Where a picture of sw x sh goes for the core rectangle c converted to
// the view rectangle r, by the mode (natural size and fit hang from the
// top edge), centred across c when asked.
OSRectF OSScaledImageRect(const M4Rect& c, OSRectF r, double sw, double sh, bool centre, int mode);
void OSDisplayImageInRect2(int wn, const uint8_t* data, size_t size, const M4Rect& r, bool centre, int mode);
void OSDisplayImageInRect(int wn, const uint8_t* data, size_t size, const M4Rect& r, int mode);
// Kinds of image data (kImageDataType, impex/i4images.h): 1 raw
// alpha-first pixels with a width and height, else (an attachment's
// kind 1) a BMP file; 2 JPEG, 3 PNG.
enum : int { kImageRaw = 1, kImageJPEG = 2, kImagePNG = 3 };
// An image of the data; raw pixels need at least width x height x 4
// bytes. Null none.
OSImage DataToNSImage(const uint8_t* data, size_t size, int width, int height, int kind);
OSImage GetDropDownImage(int16_t n, bool unused = false);

// ---- The program's own pictures ----

// A few pictures the program draws itself where its picture set lacks
// them: 1395 the day list's bullet, 1393 and 1394 its empty and ticked
// check boxes, 1391 and 1392 its closed (+) and open (-) expand boxes, 492
// an attachment's page (an archive row of an attached file), 487 a record
// card (an archive row of a linked record), 326 the
// wait window's hourglass, and the record windows' tool bar icons: 5097
// the attachments (a paper clip), 5095 the linked records (two chain
// links) and 5072 the workflow (three steps of a flow). Strokes are lines, or filled boxes (top left to
// bottom right, as FillM4Rect takes them), from the picture's top left.
struct OSPictureStroke {
  bool fill;
  int x1, y1, x2, y2;
};
struct OSStandInPicture {
  int width, height;
  const OSPictureStroke* strokes;
  int count;
};
// The drawing of picture n; null for one the program has no drawing of.
const OSStandInPicture* OSStandInPictureOf(int n);
// Draws it with its top left at (left, top) in the current port, black (pen
// pattern 2); x mirrored as mirrorSum - x when mirrorSum is not 0. False
// (nothing drawn) for a picture without a drawing.
bool OSDrawStandInPicture(int n, int left, int top, int mirrorSum = 0);

// The company logo (null none): "companylogo.png" of the application
// folder, loaded once at launch when it is a valid image.
extern OSImage gCompLogo;
void OSLoadCompanyLogo();
