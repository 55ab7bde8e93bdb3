// The core's UTF-8 text as Qt's strings. Only amac/qt/ includes this
// header.
#pragma once

#include <QString>

#include <string>

// The text as a QString (an invalid UTF-8 sequence becomes Qt's
// replacement character).
inline QString QtText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
