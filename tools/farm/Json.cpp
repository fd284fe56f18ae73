/*
 * Builds JSON objects as text, one field at a time. The add overloads turn their value into JSON
 * and pass it to addJson, which places the comma and the quoted key; the closing brace is added
 * only when the text is asked for.
 */
#include "tools/farm/Json.h"

#include <cmath>
#include <cstdio>

namespace zarvik::tool {

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of UTF-8 text do not turn negative and get escaped as control
  // characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

JsonObject &JsonObject::addJson(const std::string &key, const std::string &value) {
  // A body of one character is just the opening brace, so the first field gets no comma.
  if (body.size() > 1) body += ", ";
  body += jsonString(key) + ": " + value;
  return *this;
}

JsonObject &JsonObject::add(const std::string &key, const std::string &value) {
  return addJson(key, jsonString(value));
}

// Without this overload a string literal would convert to bool and be written as true.
JsonObject &JsonObject::add(const std::string &key, const char *value) {
  return addJson(key, jsonString(value));
}

JsonObject &JsonObject::add(const std::string &key, int value) {
  return addJson(key, std::to_string(value));
}

JsonObject &JsonObject::add(const std::string &key, long long value) {
  return addJson(key, std::to_string(value));
}

JsonObject &JsonObject::add(const std::string &key, double value) {
  if (!std::isfinite(value)) return addJson(key, "null");
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return addJson(key, text);
}

JsonObject &JsonObject::add(const std::string &key, bool value) {
  return addJson(key, value ? "true" : "false");
}

} // namespace zarvik::tool
