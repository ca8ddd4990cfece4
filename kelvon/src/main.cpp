/*
 * Program entry point that passes argc and argv to cli_main and returns its status as the exit
 * code.
 */
#include "cli_main.h"

int main(int argc, char** argv) { return kelvon::cli::cli_main(argc, argv); }
