/*
 * Turns the JSON settings of a request into a Settings value, starting from the struct's defaults
 * and overwriting just the fields whose keys are present. Each key goes through one chain of
 * comparisons to either a bounded whole-number reader or a lookup in a table of allowed words. The
 * first bad key or value throws InputError, so a caller gets a complete result or none.
 */
#include "settings.h"

#include "image.h"

#include <cmath>
#include <cstdlib>

namespace tondra {

namespace {

// Numbers and text meet in one double, so both pass the same whole-number and range check, with lo
// and hi included.
int intValue(const std::string &key, const Json &v, int lo, int hi)
{
    double n;
    if (v.is_number()) {
        n = v.get<double>();
    } else if (v.is_string() && !v.get_ref<const std::string &>().empty()) {
        // The engine keeps values as text; accept an integer written as text too.
        const std::string &s = v.get_ref<const std::string &>();
        char *end = nullptr;
        long parsed = std::strtol(s.c_str(), &end, 10);
        // Parsing must reach the end of the text: "12a" stops at the "a" and "-" at its start, so
        // both are refused. A number too big for long is clamped by strtol and then fails the
        // range check.
        if (*end != '\0')
            throw InputError("Setting \"" + key + "\" must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        n = double(parsed);
    } else {
        throw InputError("Setting \"" + key + "\" must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    // Checked before the cast, which is undefined for a double outside int's range. 5.0 passes as
    // 5, while 5.5 fails.
    if (n != std::floor(n) || n < lo || n > hi)
        throw InputError("Setting \"" + key + "\" must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return int(n);
}

// Matching is exact and case-sensitive, and a value that isn't text matches nothing: JSON true is
// refused where "on" is accepted.
template <typename T, size_t N>
T choice(const std::string &key, const Json &v, const std::pair<const char *, T> (&options)[N])
{
    std::string allowed;
    for (size_t k = 0; k < N; ++k) {
        if (v.is_string() && v.get_ref<const std::string &>() == options[k].first)
            return options[k].second;
        allowed += (k ? ", " : "") + std::string(options[k].first);
    }
    throw InputError("Setting \"" + key + "\" must be one of: " + allowed);
}

} // namespace

Settings parseSettings(const Json &settings)
{
    Settings s;
    // Null settings mean all defaults, just as an empty object does.
    if (settings.is_null())
        return s;
    if (!settings.is_object())
        throw InputError("\"settings\" must be an object");
    static const std::pair<const char *, Mode> modes[] = {{"frame", Mode::Frame}, {"roll", Mode::Roll}};
    static const std::pair<const char *, Sharpen> sharpens[] = {
        {"off", Sharpen::Off}, {"light", Sharpen::Light}, {"medium", Sharpen::Medium}, {"strong", Sharpen::Strong}};
    static const std::pair<const char *, bool> onOff[] = {{"off", false}, {"on", true}};
    static const std::pair<const char *, BwTone> tones[] = {
        {"neutral", BwTone::Neutral}, {"warm", BwTone::Warm}, {"cool", BwTone::Cool}};
    // A new setting needs its own branch here, or its key is refused as unknown.
    for (const auto &[key, v] : settings.items()) {
        if (key == "balance") s.balance = choice(key, v, modes);
        else if (key == "exposure") s.exposure = choice(key, v, modes);
        else if (key == "warmth") s.warmth = intValue(key, v, -100, 100);
        else if (key == "tint") s.tint = intValue(key, v, -100, 100);
        else if (key == "brightness") s.brightness = intValue(key, v, -100, 100);
        else if (key == "contrast") s.contrast = intValue(key, v, -100, 100);
        else if (key == "saturation") s.saturation = intValue(key, v, -100, 100);
        else if (key == "shadows") s.shadows = intValue(key, v, -100, 100);
        else if (key == "highlights") s.highlights = intValue(key, v, -100, 100);
        else if (key == "texture") s.texture = intValue(key, v, -100, 100);
        else if (key == "sharpen") s.sharpen = choice(key, v, sharpens);
        else if (key == "dust") s.dust = choice(key, v, onOff);
        else if (key == "bw_tone") s.bwTone = choice(key, v, tones);
        else throw InputError("Unknown setting \"" + key + "\"");
    }
    return s;
}

} // namespace tondra
