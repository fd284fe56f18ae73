// Small JSON texts written by hand: quoted strings, and objects built field
// by field in the order given.
#pragma once

#include <string>

namespace zarvik::tool {

// text as a JSON string, quotes included.
std::string jsonString(const std::string &text);

class JsonObject {
public:
  JsonObject &add(const std::string &key, const std::string &value);
  JsonObject &add(const std::string &key, const char *value);
  JsonObject &add(const std::string &key, int value);
  JsonObject &add(const std::string &key, long long value);
  // Non-finite values become null.
  JsonObject &add(const std::string &key, double value);
  JsonObject &add(const std::string &key, bool value);
  // value is JSON already (an object, an array, null).
  JsonObject &addJson(const std::string &key, const std::string &value);
  std::string text() const { return body + "}"; }

private:
  std::string body = "{";
};

} // namespace zarvik::tool
