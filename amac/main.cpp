// The program entry.
#include "platform/osapp.h"
#include "startup/m4startup.h"

int main(int argc, char** argv) { return OSApplicationMain(argc, argv, CommonMain); }
