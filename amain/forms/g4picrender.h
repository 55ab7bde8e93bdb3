// Document pictures that need an outside program to be drawn become PNG
// data: EPS through ghostscript in its safe mode (the PostScript may
// neither read nor write other files nor start programs), the first page
// of a PDF through poppler's pdftoppm, Macintosh PICT pictures through
// ImageMagick's PICT reader (its coder named, so the data cannot pick
// another). Each renderer runs in a private folder that holds its input
// and output and is its temporary folder too (ghostscript's safe mode
// lets PostScript write into the temporary folder: only into that one,
// removed afterwards), is stopped past its time, and its image is bounded
// in pixels (an EPS picture too large for the resolution asked gets a
// lower one). Pictures rendered lately are kept by their digest, so a
// preview that repaints does not render again.
//
// The data come from documents, attachments and report-object streams:
// anything that does not render is logged with the caller's name and
// draws nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class PictureSource { kEps, kPdf, kPict };

// An EPS picture's bounding box in PostScript points (lower left, upper
// right).
struct EpsBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

// The PostScript of EPS data: text EPS ("%!PS" naming EPSF on its first
// line) as it is, the PostScript section of the binary form (header C5 D0
// D3 C6) when it lies inside the data; empty for anything else.
std::string_view EpsPostScript(const void* data, size_t size);
bool LooksLikeEps(const void* data, size_t size);
// The first "%%BoundingBox:" of the PostScript that carries four numbers
// (a "(atend)" one defers to a later line); false when there is none.
bool EpsBoundingBox(const void* data, size_t size, EpsBox* box);

// The picture's first page as PNG data at dpi (EPS cropped to its
// bounding box, at a lower resolution when its image would pass the pixel
// bound; *dpiUsed, when given, receives the one used; a PICT picture at
// its own size, its data without the 512-byte file header); false, logged
// as "<what>: ...", when the data are refused (EPS without its header or
// a sound bounding box), the renderer is missing, fails or runs past
// seconds.
bool RenderPicturePng(PictureSource kind, const void* data, size_t size, int dpi, int seconds, const char* what,
                      std::string* png, int* dpiUsed = nullptr);
