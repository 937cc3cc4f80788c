#include "reportbrowser/app/TambrelApp.h"

int main(int argc, char** argv) { return RunTambrel(argc, argv); }
