// The program entry.
#include "amac/osapp.h"

int main(int argc, char** argv) { return OSApplicationMain(argc, argv); }
