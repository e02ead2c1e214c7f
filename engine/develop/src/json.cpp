/*
 * Thin wrappers over the JSON library that parse text, write values out and look up members
 * without throwing on absence.
 */
#include "json.h"

#include <stdexcept>

namespace tondra {

Json parseJson(const std::string &text)
{
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &e) {
        throw std::runtime_error("malformed JSON at offset " + std::to_string(e.byte));
    }
}

std::string dumpJson(const Json &j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json *member(const Json &j, const std::string &key)
{
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    // The pointer refers into j, so it must not outlive it.
    return it == j.end() ? nullptr : &*it;
}

} // namespace tondra
