/*
 * Turns a percentage label into a count and a progress bar and broadcasts them on the session bus
 * as a signal, to which no answer is awaited. Showing and removing share one sender, which drops
 * the update when there is no bus.
 */
#include "platform/DockBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <limits>

namespace tondra {

namespace {

const QString appUri = QStringLiteral("application://tondra-converter.desktop");

void update(const QVariantMap &properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/tondra/converter/launcherentry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << appUri << properties;
    bus.send(signal);
}

} // namespace

void LauncherEntryBadge::show(const QString &label)
{
    // The entry shows a count and a bar, not text: the percentage goes to both.
    QString digits = label;
    if (digits.endsWith(u'%'))
        digits.chop(1);
    bool ok = false;
    const double percent = digits.toDouble(&ok);
    // A label that is not a number leaves the badge as it was.
    if (!ok)
        return;
    // Count and bar have separate limits: "13%" gives 13 and 0.13, "250%" gives 250 and a full
    // bar, "-5%" gives 0 for both.
    const double capped = qBound(0.0, percent, double(std::numeric_limits<qint32>::max()));
    update({{QStringLiteral("count"), qint64(capped)},
            {QStringLiteral("count-visible"), true},
            {QStringLiteral("progress"), qBound(0.0, percent / 100.0, 1.0)},
            {QStringLiteral("progress-visible"), true}});
}

void LauncherEntryBadge::remove()
{
    // Hiding needs only the two visibility flags; the next show() sends fresh values.
    update({{QStringLiteral("count-visible"), false}, {QStringLiteral("progress-visible"), false}});
}

} // namespace tondra
