/*
 * Hands the process arguments to RunViewer and returns its result as exit code.
 */
#include "app/viewer.h"

int main(int argc, char** argv) { return kt::app::RunViewer(argc, argv); }
