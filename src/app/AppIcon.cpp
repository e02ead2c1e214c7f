#include "app/AppIcon.h"

// The resource lives in a static library: register it before its first use.
static void initIconResources()
{
    Q_INIT_RESOURCE(appicon);
}

namespace tondra {

QIcon applicationIcon()
{
    static const bool registered = (initIconResources(), true);
    Q_UNUSED(registered);
    return QIcon(QStringLiteral(":/tondra-converter.svg"));
}

} // namespace tondra
