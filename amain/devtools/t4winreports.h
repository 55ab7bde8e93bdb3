// The reports of the developer browsing: "WindowsRn", the window
// definitions of every loaded part (developer mode only), and
// "QSLSourceRn", the source file of every loaded part.
#pragma once

class record;

void WindowsReport(record& spec);
void QSLSourceReport(record& spec);
