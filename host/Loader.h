// Opening a plug-in binary with the system's loader: dlopen on Linux and
// macOS, LoadLibraryExW on Windows.
#pragma once

#include <string>

namespace ofxhost {

// The bundle folder that holds this system's binaries ("Linux-x86-64",
// "Win64", "MacOS").
const char *bundleArchitecture();

// The opened library, or null with the loader's reason in why. A pinned
// library stays mapped after it is closed, so memory the plug-in keeps for
// the process (its worker pool and other statics) stays valid.
void *openLibrary(const std::string &path, std::string &why, bool pinned = false);
void *librarySymbol(void *library, const char *name);
// True when the loader closed it without an error.
bool closeLibrary(void *library);

} // namespace ofxhost
