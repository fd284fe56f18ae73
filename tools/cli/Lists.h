// --list-params and --list-looks: what the plug-in describes, as text or
// JSON.
#pragma once

#include <iosfwd>

#include "tools/cli/Session.h"

namespace zarvik::tool {

void listParams(std::ostream &out, const Catalog &catalog);
void listLooks(std::ostream &out, const Catalog &catalog);
// The same as JSON: an array of parameter objects, and an array of look names.
void listParamsJson(std::ostream &out, const Catalog &catalog);
void listLooksJson(std::ostream &out, const Catalog &catalog);

} // namespace zarvik::tool
