/*
 * Hands the command line to the shell and returns its exit code.
 */
#include "shell/application.hpp"

int main(int argc, char** argv) { return corvane::shell::process_main(argc, argv); }
