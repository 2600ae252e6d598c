// Assembly of ".S" and ".s" sources, disassembly for -S, extra objects, -qsaveopt files.
#pragma once

#include <string>
#include <vector>

#include "component_run.h"

namespace zrc {

void assembleSources(RunState& run);
void appendAssemblerFlags(RunState& run);
// The assembler run for one ".s" source or preprocessed ".S" source.
Job assemblerJob(RunState& run, const std::string& source);
int runDisassembler(RunState& run, const std::string& source);
std::string disassemblerCommand(RunState& run, const std::string& disassembler, const std::string& source);
std::string quoteArgument(const std::string& text);
void mergeExtraObjects(RunState& run, const std::string& listFile, const std::string& source, int status);
// The -qsaveopt files, kept in `files` for the clean-up and named to the front end.
void writeSaveOptFiles(DriverOptions& options, EndOfRunFiles& files, const std::vector<std::string>& argv);

extern const char* const kProductLine;
extern const char* const kDriverVersionLine;

}  // namespace zrc
