// The printer medium's print layer on Qt (amac/osprint.h). Only amac/qt/
// and the desktop tests include this header.
#pragma once

#include <functional>

class QDialog;

// Fills the print layer's hooks.
void QtPrintInstall();
// Tests answer the print and page set-up panels: each panel, once open,
// goes to answer (true confirms, false cancels); null shows them to the
// user.
void QtPrintAnswerPanels(std::function<bool(QDialog*)> answer);
