#pragma once
// A text from outside (a value, a file's line, an option's argument) as a message quotes it: in
// double quotes, at most 60 characters of it (a longer one cut, with its length in bytes), control
// characters and bytes that are no UTF-8 escaped ("\n", "\t", "\x00", "\xff"), so that a message
// stays one short line of text whatever the text holds.
#include <string>

namespace fxservice {

std::string quotedValue(std::string const& text);

// A message made elsewhere (the command-line parser's) that may hold a text from outside: the same
// escapes, and every word cut after 60 characters.
std::string shortenedLine(std::string const& line);

}  // namespace fxservice
