/*
 * Passes the command line to the tray's own main and returns its exit status.
 */
#include "tray/main.hpp"

int main(int argc, char** argv) { return plasketon_tray::main(argc, argv); }
