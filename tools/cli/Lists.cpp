/*
 * Prints a plug-in's catalog to a stream, as aligned text or as JSON. The text parameter list
 * walks the groups first and then sweeps up what no group claimed, while the JSON list keeps
 * catalog order and carries the group as a field. Both look lists take their entries from the
 * options of one choice parameter and throw when it is absent or has none.
 */
#include "tools/cli/Lists.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "tools/cli/Controls.h"
#include "tools/farm/Json.h"

namespace zarvik::tool {

namespace {

std::string valueText(const ParamInfo &p, double v) {
  // A choice value is an index into the options: with three of them, 1 prints the second in
  // quotes, while 3, a negative or NaN falls through to the plain number.
  if (p.type == ofx::ParamTypeChoice && v >= 0 && v < double(p.options.size()))
    return "\"" + p.options[std::size_t(v)] + "\"";
  if (p.type == ofx::ParamTypeBoolean) return v != 0 ? "on" : "off";
  return show(v);
}

// A column at least width wide, always followed by two spaces or more.
std::string column(const std::string &text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping: at width 16, a 5-letter name gets 13
  // spaces and a 20-letter one still gets 2.
  return text + std::string(width + 2 - std::min(width, text.size()), ' ');
}

void listParam(std::ostream &out, const ParamInfo &p) {
  std::string detail;
  if (p.hasValue()) {
    detail = "default " + valueText(p, p.defaultValue);
    if (p.type == ofx::ParamTypeDouble || p.type == ofx::ParamTypeInteger)
      detail += ", " + rangeText(p);
  }
  out << "  " << column(p.name, 16) << column(typeName(p.type), 10) << column(detail, 28);
  out << "\"" << p.label << "\"" << (p.enabled ? "" : " (disabled)") << "\n";
  if (!p.hint.empty()) out << "      " << p.hint << "\n";
  for (std::size_t i = 0; i < p.options.size(); ++i)
    out << "      " << std::right << std::setw(2) << i << std::left << "  " << p.options[i] << "\n";
}

} // namespace

void listParams(std::ostream &out, const Catalog &catalog) {
  // Addresses of elements in the catalog's own params, which this function does not change; the
  // second pass compares them to find the parameters whose group matched none.
  std::vector<const ParamInfo *> shown;
  for (const GroupInfo &g : catalog.groups) {
    out << g.label << " (" << g.name << ")\n";
    for (const ParamInfo &p : catalog.params)
      if (p.group == g.name) {
        listParam(out, p);
        shown.push_back(&p);
      }
  }
  bool header = false;
  for (const ParamInfo &p : catalog.params) {
    if (std::find(shown.begin(), shown.end(), &p) != shown.end()) continue;
    if (!header) out << "Other\n";
    header = true;
    listParam(out, p);
  }
}

void listLooks(std::ostream &out, const Catalog &catalog) {
  const ParamInfo *choice = catalog.find(lookParam);
  if (!choice || choice->options.empty()) throw Failure("the plug-in offers no looks");
  for (std::size_t i = 0; i < choice->options.size(); ++i)
    out << std::right << std::setw(2) << i << "  " << choice->options[i] << "\n";
}

namespace {

std::string quoted(const std::string &text) { return jsonString(text); }

std::string jsonNumber(double v) {
  // JSON has no infinity or NaN, so these become null, as do bounds as huge as the largest double.
  return std::isfinite(v) && std::fabs(v) < 1e300 ? show(v) : "null";
}

} // namespace

void listParamsJson(std::ostream &out, const Catalog &catalog) {
  out << "[";
  for (std::size_t i = 0; i < catalog.params.size(); ++i) {
    const ParamInfo &p = catalog.params[i];
    out << (i ? ",\n " : "\n ") << "{\"name\": " << quoted(p.name)
        << ", \"type\": " << quoted(typeName(p.type)) << ", \"label\": " << quoted(p.label)
        << ", \"group\": " << quoted(p.group)
        << ", \"enabled\": " << (p.enabled ? "true" : "false");
    if (p.hasValue())
      out << ", \"default\": " << jsonNumber(p.defaultValue)
          << ", \"min\": " << jsonNumber(p.minimum) << ", \"max\": " << jsonNumber(p.maximum);
    if (!p.options.empty()) {
      out << ", \"options\": [";
      for (std::size_t j = 0; j < p.options.size(); ++j)
        out << (j ? ", " : "") << quoted(p.options[j]);
      out << "]";
    }
    if (!p.hint.empty()) out << ", \"hint\": " << quoted(p.hint);
    out << "}";
  }
  out << "\n]\n";
}

void listLooksJson(std::ostream &out, const Catalog &catalog) {
  const ParamInfo *choice = catalog.find(lookParam);
  // Tested before the bracket is written, so a failure leaves no half-open array in the output.
  if (!choice || choice->options.empty()) throw Failure("the plug-in offers no looks");
  out << "[";
  for (std::size_t i = 0; i < choice->options.size(); ++i)
    out << (i ? ", " : "") << quoted(choice->options[i]);
  out << "]\n";
}

} // namespace zarvik::tool
