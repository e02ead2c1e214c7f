// JSON for requests, film data and replies: nlohmann-json, members kept in the order written.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tondra {

using Json = nlohmann::ordered_json;

// Throws std::runtime_error with a plain message on malformed text.
Json parseJson(const std::string &text);
// One line of JSON; text that is not UTF-8 is replaced, never refused.
std::string dumpJson(const Json &j);
// The member `key` of an object, or nullptr (also when j is not an object).
const Json *member(const Json &j, const std::string &key);

} // namespace tondra
