#pragma once

#include <QObject>

namespace tondra {

class RootView;

// Measures start-up for bench/startup.py: with TONDRA_STARTUP_MARK set, prints the monotonic clock's
// seconds on standard error the first time step 1 is drawn, then steps aside.
class StartupMark : public QObject
{
    Q_OBJECT
public:
    // Watches the application's paints when the variable is set; does nothing otherwise.
    static void watch(RootView *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit StartupMark(RootView *root);

    RootView *m_root;
};

} // namespace tondra
