#pragma once

#include "core/Models.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace tondra {

class AppDelegate;
class MainWindow;
namespace platform {
struct InstanceClaim;
}

// The application: reads the command line once, owns the delegate and the five application models
// for the whole run, builds the main window, and starts the engine when the window is first shown.
class TondraApp : public QObject
{
    Q_OBJECT
public:
    // Reads the arguments: without "--thumb-check" the older sibling's preferences are copied once.
    explicit TondraApp(QStringList arguments, QObject *parent = nullptr);
    ~TondraApp() override;

    // The file to report on when "--thumb-check" is followed by a path; the process then ends
    // without building anything.
    std::optional<QString> thumbCheckPath() const { return m_thumbCheck; }

    // Copies every preference the older sibling has and this application lacks, once per user.
    static void migrateDefaults();
    static constexpr const char *migratedKey = "migratedFromClassic";
    static constexpr const char *classicApplication = "Tondra Classic";

    // Whether this launch first looks for a running copy to hand over to: not for the self-check, which
    // needs a copy of its own.
    bool handsOverLaunches() const;
    // What this launch asks of a running copy: to be raised, and the folder of "--open-folder" (made
    // absolute, since the running copy works in another folder).
    static QByteArray launchRequest(const QStringList &arguments);
    // Serves later launches through the claim this launch owns (after buildScene).
    void listenForLaunches(platform::InstanceClaim claim);
    // A later launch's request: raises the window and opens the folder it names. Refused (false) when
    // that launch runs on another display, where this window cannot be shown to it.
    bool takeLaunchRequest(const QByteArray &request);

    // Makes the five models and the main window (not yet shown).
    void buildScene();
    // The start-up steps of the window's first showing.
    void contentShown();

    AppDelegate *delegate() const { return m_delegate; }
    MainWindow *window() const { return m_window.get(); }
    Models models() const { return m_models; }

private:
    QStringList m_arguments;
    std::optional<QString> m_thumbCheck;
    AppDelegate *m_delegate = nullptr;
    Models m_models;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace tondra
