// The program entry.
#include "osapp.h"

int main(int argc, char** argv) { return OSApplicationMain(argc, argv); }
