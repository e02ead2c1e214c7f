#include "panes/AppSettingsModel.h"

namespace tondra {

AppSettingsModel::AppSettingsModel(QObject *parent)
    : QObject(parent)
{
}

} // namespace tondra
