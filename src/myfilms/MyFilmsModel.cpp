#include "myfilms/MyFilmsModel.h"

namespace tondra {

namespace {

template <typename T, typename Signal>
void assign(MyFilmsModel *model, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

} // namespace

MyFilmsModel::MyFilmsModel(QObject *parent)
    : QObject(parent)
{
}

const QList<LookSlider> &MyFilmsModel::lookSliders()
{
    static const QList<LookSlider> sliders{
        {"warmth", "Warmth", -100, 100, 1, "cooler", "warmer"},
        {"tint", "Tint", -100, 100, 1, "greener", "redder"},
        {"brightness", "Brightness (stops)", -2, 2, 0.1, "darker", "brighter"},
        {"contrast", "Contrast", -100, 100, 1, "flatter", "punchier"},
        {"saturation", "Saturation", -100, 100, 1, "muted", "richer"},
        {"shadows", "Shadows", -100, 100, 1, "deeper", "lifted"},
        {"highlights", "Highlights", -100, 100, 1, "held back", "brighter"},
    };
    return sliders;
}

const QList<DefaultPicker> &MyFilmsModel::defaultPickers()
{
    const auto eachOrRoll = QList<std::pair<QString, QString>>{
        {"frame", "Adjust each photo"}, {"roll", "Consistent across the roll"}};
    static const QList<DefaultPicker> pickers{
        {"balance", "Colour balance", eachOrRoll},
        {"exposure", "Exposure", eachOrRoll},
        {"sharpen", "Sharpening", {{"off", "Off"}, {"light", "Light"}, {"medium", "Medium"}, {"strong", "Strong"}}},
        {"dust", "Dust removal", {{"off", "Off"}, {"on", "On"}}},
    };
    return pickers;
}

const QStringList &MyFilmsModel::bwTones()
{
    static const QStringList tones{"neutral", "warm", "cool"};
    return tones;
}

void MyFilmsModel::setName(const QString &name) { assign(this, m_name, name, &MyFilmsModel::nameChanged); }
void MyFilmsModel::setLook(const QMap<QString, double> &look) { assign(this, m_look, look, &MyFilmsModel::lookChanged); }
void MyFilmsModel::setBwTone(const QString &tone) { assign(this, m_bwTone, tone, &MyFilmsModel::bwToneChanged); }
void MyFilmsModel::setDefaults(const QMap<QString, QString> &defaults)
{
    assign(this, m_defaults, defaults, &MyFilmsModel::defaultsChanged);
}
void MyFilmsModel::setTexture(const QString &texture) { assign(this, m_texture, texture, &MyFilmsModel::textureChanged); }
void MyFilmsModel::setDirty(bool dirty) { assign(this, m_dirty, dirty, &MyFilmsModel::dirtyChanged); }

} // namespace tondra
