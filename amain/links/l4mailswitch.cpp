#include "links/l4mailswitch.h"

bool SystemSupportsHTMLMail() { return false; }

bool SystemSupportsHTMLLetters() { return false; }
