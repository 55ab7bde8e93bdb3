// The printer medium's print layer on Qt (platform/osprint.h). Only amac/qt/
// and the desktop tests include this header.
#pragma once

#include <cstddef>
#include <functional>

class QDialog;
class QImage;

// Fills the print layer's hooks.
void QtPrintInstall();
// Tests answer the print and page set-up panels: each panel, once open,
// goes to answer (true confirms, false cancels); null shows them to the
// user.
void QtPrintAnswerPanels(std::function<bool(QDialog*)> answer);
// The first page of a PDF picture as an image at dpi (pdftoppm, waited on
// for at most seconds); a null image, logged with what, when it does not
// render.
QImage QtPdfFirstPage(const void* bytes, size_t size, int dpi, int seconds, const char* what);
