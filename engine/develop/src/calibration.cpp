/*
 * Turns the film data file into Stock records and refuses the whole file at the first stock that
 * breaks a rule. loadCalibration reads and parses the file, then builds the stocks in file order
 * through two helpers: text lets a missing entry pass as empty, while triple throws.
 * Calibration::find afterwards looks a stock up in the loaded list.
 */
#include "calibration.h"

#include "files.h"
#include "image.h"

namespace tondra {

namespace {

// Far more than any film list needs; keeps a wrong path (a disk image, a device) from being read whole.
constexpr size_t kMaxCalibrationBytes = 16u << 20;

std::array<double, 3> triple(const Json &stock, const char *key, const std::string &value)
{
    const Json *a = member(stock, key);
    if (!a || !a->is_array() || a->size() != 3)
        throw InputError("The film data file is damaged: \"" + value + "\" needs three numbers for " + key);
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const Json &n = (*a)[size_t(c)];
        // Written as not above zero rather than as at or below it, so that a NaN is refused along
        // with 0 and negatives.
        if (!n.is_number() || !(n.get<double>() > 0))
            throw InputError("The film data file is damaged: \"" + value + "\" has a bad " + key);
        out[size_t(c)] = n.get<double>();
    }
    return out;
}

std::string text(const Json &stock, const char *key)
{
    const Json *s = member(stock, key);
    return s && s->is_string() ? s->get_ref<const std::string &>() : std::string();
}

} // namespace

// The result points into stocks, so it dangles once that vector grows or the Calibration is gone.
// Of two stocks with one value, the first is found.
const Stock *Calibration::find(const std::string &value) const
{
    for (const auto &s : stocks)
        if (s.value == value)
            return &s;
    return nullptr;
}

Calibration loadCalibration(const std::string &path)
{
    const std::string content = readRegularFile(path, kMaxCalibrationBytes, "the film data file");
    Json root;
    try {
        root = parseJson(content);
    } catch (const std::runtime_error &e) {
        throw InputError(std::string("The film data file is damaged: ") + e.what());
    }
    const Json *list = root.is_object() ? member(root, "stocks") : nullptr;
    if (!list || !list->is_array() || list->empty())
        throw InputError("The film data file is damaged: it lists no film stocks");
    Calibration cal;
    for (const Json &j : *list) {
        if (!j.is_object())
            throw InputError("The film data file is damaged: a stock is not an object");
        Stock s;
        s.value = text(j, "value");
        s.label = text(j, "label");
        s.group = text(j, "group");
        // Checked before the triples because their error messages name the stock by this value.
        if (s.value.empty())
            throw InputError("The film data file is damaged: a stock has no value");
        const Json *bw = member(j, "bw");
        s.bw = bw && bw->is_boolean() && bw->get<bool>();
        s.base = triple(j, "base", s.value);
        s.densityRange = triple(j, "density_range", s.value);
        s.gamma = triple(j, "gamma", s.value);
        // Edge texts are optional: a missing list or an entry that is no string is passed over,
        // and empty strings are left out.
        if (const Json *edge = member(j, "edge"); edge && edge->is_array())
            for (const Json &e : *edge)
                if (e.is_string() && !e.get_ref<const std::string &>().empty())
                    s.edge.push_back(e.get<std::string>());
        cal.stocks.push_back(std::move(s));
    }
    return cal;
}

} // namespace tondra
