// Window titles: composed on demand from the window's definition, class,
// record state, company and a few global conditions, and handed to the
// native window. A title is a length-byte string of at most 255 bytes;
// an append that would pass that is dropped whole.
#pragma once

class hstring;

void GetWindowTitleParts(short wn, char* title, hstring& third, hstring& classPart, hstring& companyPart,
                         hstring& statePart, hstring& sampleDataPart, hstring& definitionTitlePart,
                         hstring& nameArgumentPart);
void GetWindowTitle(short wn, char* title, hstring& a, hstring& b);
void GetWindowTitle(short wn, char* title);
void SetWindowTitle(short wn);
void UpdateAllWinTitles();
void AppWinTitle(short wn, char* text);
// The field-access editing mode (state texts read 1080 while it is on).
void DoEditFieldAccessMode();
