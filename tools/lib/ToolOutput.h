// A tool's output to its standard streams: each text written whole and
// flushed at once, so that what a tool said is out before it goes on or
// ends, in the order it said it.  A tool's own lines on standard error
// begin with its name, which its main names once (`setToolName`), so that
// code shared by the tools reports under the one that runs.
#ifndef TOOLOUTPUT_H
#define TOOLOUTPUT_H

#include <cstdio>
#include <string>

namespace ToolOutput {

void write(std::FILE* stream, const std::string& text);

void setToolName(const std::string& name);
const std::string& toolName();

// "NAME: line" and a line feed on standard error.
void report(const std::string& line);

} // namespace ToolOutput

#endif
