// Record identifier strings and the edition tests the records layer uses.
//
// Stand-in until record links are built: only the edition test.
#pragma once

// flag when the program type is 7, 8 or 13, else !flag.
bool IsOstrel2(bool flag);
