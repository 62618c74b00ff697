// kelvra: the tool on the real board.
#include "tool/kelvra.h"

int main(int argc, char** argv) { return kelvra_main(argc, argv); }
