// zrc: the compiler driver of the Norda kit.
#include "main_road.h"

int main(int argc, char** argv) { zrc::runDriver(argc, argv); }
