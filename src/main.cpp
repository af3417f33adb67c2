// ZAPSWEEP: takes no arguments; runs the program and returns its exit status.
#include "run/driver.h"

int main() { return run::runProgram(); }
