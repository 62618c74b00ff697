// The options of a run on the virtual board: the "--sim-" words of kelvra-sim's command line,
// and the same words in the environment variable KELVRA_SIM_OPTIONS, which lets any program
// linked to the virtual board choose its chip, servos, faults, keys, time mode and trace.
#pragma once

#include <string>
#include <vector>

// The text of --sim-help: every option of the board and of its servo models.
std::string sim_options_help();

// The words of KELVRA_SIM_OPTIONS (none when it is not set), split at spaces and tabs; double
// quotes keep spaces inside a word and are removed, as in
//   KELVRA_SIM_OPTIONS='--sim-trace=run.vcd --sim-keys="500:A 900:ESC"'
// A quote left open ends the process with status 2 and a message on standard error.
std::vector<std::string> sim_environment_options();

// The splitting itself, of any text: false, with *words left empty, when a double quote is left
// open (it would swallow the words after it).
bool sim_split_options(const char* text, std::vector<std::string>* words);

// Starts the virtual board from these words: resets it with the chosen chip, configures the
// servos, sets the key script and the time mode, and arranges for the trace to be written when
// the process exits. Without --sim-realtime or --sim-fast the board holds virtual time to the
// wall clock only when `interactive` and no key script is given. --sim-help prints the help and
// exits with status 0; a word that is not an option, or a bad value, ends the process with
// status 2 and a message on standard error, and so does a trace or report path that is one of
// `files` (the files the program reads or makes), the hand's frame file, the other output, a
// file that is neither regular nor a FIFO, or a regular file with something in it that is no
// previous trace or report (by its first line). At the end the same rules are applied again
// before each output is written; a FIFO is opened only then, once.
void sim_start(const std::vector<std::string>& words, bool interactive, const std::vector<std::string>& files = {});
