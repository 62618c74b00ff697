// The command-line tool's entry: the command line, the options record and the mode dispatch.
#pragma once

// Runs the tool with its command line (the virtual board's own options already removed) and
// returns the process exit status.
int kelvra_main(int argc, char** argv);
