#include "calibration.h"

#include "files.h"
#include "image.h"

namespace tondra {

namespace {

// Far more than any film list needs; keeps a wrong path (a disk image, a device) from being read whole.
constexpr size_t kMaxCalibrationBytes = 16u << 20;

std::array<double, 3> triple(const Json &stock, const char *key, const std::string &value)
{
    const Json *a = stock.find(key);
    if (!a || !a->isArray() || a->items().size() != 3)
        throw InputError("The film data file is damaged: \"" + value + "\" needs three numbers for " + key);
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const Json &n = a->items()[size_t(c)];
        if (!n.isNumber() || !(n.asNumber() > 0))
            throw InputError("The film data file is damaged: \"" + value + "\" has a bad " + key);
        out[size_t(c)] = n.asNumber();
    }
    return out;
}

std::string text(const Json &stock, const char *key)
{
    const Json *s = stock.find(key);
    return s && s->isString() ? s->asString() : std::string();
}

} // namespace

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
        root = Json::parse(content);
    } catch (const std::runtime_error &e) {
        throw InputError(std::string("The film data file is damaged: ") + e.what());
    }
    const Json *list = root.isObject() ? root.find("stocks") : nullptr;
    if (!list || !list->isArray() || list->items().empty())
        throw InputError("The film data file is damaged: it lists no film stocks");
    Calibration cal;
    for (const Json &j : list->items()) {
        if (!j.isObject())
            throw InputError("The film data file is damaged: a stock is not an object");
        Stock s;
        s.value = text(j, "value");
        s.label = text(j, "label");
        s.group = text(j, "group");
        if (s.value.empty())
            throw InputError("The film data file is damaged: a stock has no value");
        const Json *bw = j.find("bw");
        s.bw = bw && bw->isBool() && bw->asBool();
        s.base = triple(j, "base", s.value);
        s.densityRange = triple(j, "density_range", s.value);
        s.gamma = triple(j, "gamma", s.value);
        cal.stocks.push_back(std::move(s));
    }
    return cal;
}

} // namespace tondra
