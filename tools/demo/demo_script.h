#pragma once
// The demo host's script language: one library call per line, "#" starts a comment. Words are
// separated by spaces; a word in double quotes may hold spaces (JSON string escapes apply); a
// word that starts with "{" or "[" is JSON and takes the rest of the line.

#include <istream>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace demo {

struct Command {
  int line = 0;
  std::string name;
  std::vector<platform::Value> arguments;  // texts, and JSON for the words written as JSON
};

// The commands of a script; a line that cannot be read is reported in `error` (with its number)
// and ends the reading.
std::vector<Command> parseScript(std::istream& input, std::string& error);

// Runs one command; false with `error` set when the command or its arguments are wrong.
bool runCommand(const Command& command, std::string& error);

// The commands and what they do, for --help.
const char* scriptHelp();

// Before the program ends: waits (at most 10 seconds) for the exposure reports of values read.
void finish();

}  // namespace demo
