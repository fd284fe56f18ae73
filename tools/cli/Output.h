// The input and output as the command line names them: the descriptions the
// readers and writers take, and the checks of every file an output would
// create before anything is rendered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/cli/Options.h"
#include "tools/media/Clip.h"

namespace zarvik::tool {

// What --input and the options that say how to read it ask for.
InputDescription inputDescription(const Options &options);
std::unique_ptr<ClipReader> openInput(const Options &options);

// What the encoder options ask of a video output.
Encoding encoding(const Options &options);

// Existing files need --overwrite (or --skip-existing), and an input file is
// never replaced; throws Failure.
std::unique_ptr<ClipWriter> openOutput(const Options &options, const OutputPlan &plan,
                                       const std::vector<std::string> &inputs);
// The same checks for one file, and the creation of its folder.
void checkOutputFile(const std::string &file, const Options &options,
                     const std::vector<std::string> &inputs);
void makeParentFolder(const std::string &file);

} // namespace zarvik::tool
