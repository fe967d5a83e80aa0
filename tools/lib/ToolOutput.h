// A tool's output to its standard streams: each text written whole and
// flushed at once, so that what a tool said is out before it goes on or
// ends, in the order it said it.
#ifndef TOOLOUTPUT_H
#define TOOLOUTPUT_H

#include <cstdio>
#include <string>

namespace ToolOutput {

void write(std::FILE* stream, const std::string& text);

} // namespace ToolOutput

#endif
