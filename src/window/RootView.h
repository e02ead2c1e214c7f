#pragma once

#include "core/Cancellation.h"
#include "core/Models.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QListWidget;
class QStackedWidget;

namespace tondra {

class ConverterNav;
class ConverterView;
class StatusView;

// The five sidebar panes, in sidebar and menu order. A pane is known by its label.
enum class Pane { converter, films, settings, help, feedback };

inline constexpr std::array<Pane, 5> allPanes{Pane::converter, Pane::films, Pane::settings, Pane::help,
                                               Pane::feedback};

QString paneLabel(Pane pane);
// The pane whose label is exactly `label` (case and all); none for any other text.
std::optional<Pane> paneFromLabel(const QString &label);
// The symbol name of the pane's icon; "circle" for a label outside the table.
QString paneIcon(const QString &label);
inline QString paneIcon(Pane pane) { return paneIcon(paneLabel(pane)); }

// The application-wide notices with which the menu commands steer the main window
// ("tondra.showPane" with a pane's label, "tondra.showStep" with a step index 0 to 3).
// The root view is their only receiver.
class WindowNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *showPaneName = "tondra.showPane";
    static constexpr const char *showStepName = "tondra.showStep";

    static WindowNotices &instance();

    static void postShowPane(const QVariant &label) { emit instance().showPane(label); }
    static void postShowStep(const QVariant &index) { emit instance().showStep(index); }

signals:
    void showPane(const QVariant &object);
    void showStep(const QVariant &object);
};

// The main window's content: the engine status screen while the engine is not ready, else the
// sidebar of panes beside the chosen pane. Owns the window's own models and the converter's step.
class RootView : public QWidget
{
    Q_OBJECT
public:
    // `models` holds the application's five models; the window's own are made here.
    explicit RootView(Models models, QWidget *parent = nullptr);
    ~RootView() override;

    // The application's models with the window's own added.
    Models models() const { return m_models; }
    ConverterNav *converterNav() const { return m_nav; }
    std::optional<Pane> section() const { return m_section; }

    // Selects a pane; entering Feedback from another pane hands the feedback model a picture of the
    // window as it was and the label of the pane the user came from.
    void show(Pane pane);
    using QWidget::show;

    void handleShowPane(const QVariant &object);
    void handleShowStep(const QVariant &object);

    // What a refused step sounds like; the system beep unless replaced.
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

    bool showsStatus() const;
    StatusView *statusView() const { return m_status; }
    ConverterView *converterView() const { return m_converter; }
    QListWidget *sidebar() const { return m_sidebar; }
    QWidget *detail() const; // the pane shown

    // Completed runs of the engine-ready steps (for watching them from outside).
    int readyRuns() const { return m_readyRuns; }

signals:
    void readyRunFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void engineStateChanged();
    void runEngineReady();
    void showTakenOverBatch();
    void photosChanged();
    void selectSection();
    void sidebarSelectionChanged();
    void addSettingsHelpFeedback();

    Models m_models;
    ConverterNav *m_nav = nullptr;
    std::optional<Pane> m_section = Pane::converter;
    std::function<void()> m_beep;

    QStackedWidget *m_stack = nullptr;
    StatusView *m_status = nullptr;
    QListWidget *m_sidebar = nullptr;
    QStackedWidget *m_detail = nullptr;
    ConverterView *m_converter = nullptr;
    std::array<QWidget *, 5> m_panes{};

    bool m_shown = false;
    bool m_wasEmpty = true;
    bool m_updatingSidebar = false;
    int m_readyRuns = 0;
    CancelHandle m_readyRun; // of the engine-ready run under way
};

} // namespace tondra
