// The program entry.
#include "m4startup.h"

int main(int argc, char** argv) { return CommonMain(argc, argv); }
