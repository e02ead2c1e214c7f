#pragma once

#include <QString>

namespace tondra {

// The badge on the application's launcher entry (a percentage while a batch converts).
// The application uses the desktop's launcher entry; tests put in a recording fake.
class DockBadge
{
public:
    virtual ~DockBadge() = default;
    // label: a whole number followed by "%", such as "13%".
    virtual void show(const QString &label) = 0;
    virtual void remove() = 0;
};

// com.canonical.Unity.LauncherEntry over the session bus (understood by the docks of Ubuntu,
// KDE Plasma, Dash to Dock and others). Without a session bus it does nothing.
class LauncherEntryBadge final : public DockBadge
{
public:
    void show(const QString &label) override;
    void remove() override;
};

} // namespace tondra
