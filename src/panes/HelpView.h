#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace tondra {

class EngineClient;
class EngineController;
class HelpScheme;

// Opens a web or mail link in the user's own program (the desktop's URL handler unless replaced).
using OpenOutside = std::function<void(const QUrl &)>;

// The help page: keeps navigations to the guide, hands web and mail links to the desktop, refuses
// everything else, and puts the built-in page in place of a page that failed to load.
class HelpPage : public QWebEnginePage
{
    Q_OBJECT
public:
    HelpPage(QWebEngineProfile *profile, OpenOutside openOutside, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void showFallback();

    OpenOutside m_openOutside;
    QUrl m_latest; // the navigation begun last
    bool m_fallbackPending = false;
};

// One web view of the guide with everything it needs of its own: an off-the-record profile (nothing of
// the help outlives it), the scheme handler and the page. Starts at the guide's start page.
class HelpWebView : public QWidget
{
    Q_OBJECT
public:
    HelpWebView(QPointer<EngineClient> client, OpenOutside openOutside, QWidget *parent = nullptr);
    ~HelpWebView() override;

    QWebEngineView *view() const { return m_view; }
    HelpPage *page() const { return m_page; }
    HelpScheme *scheme() const { return m_scheme; }

private:
    QWebEngineProfile *m_profile = nullptr;
    HelpScheme *m_scheme = nullptr;
    HelpPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
};

// The Help pane: a fresh web view of the guide each time the pane comes on screen, gone when it leaves.
// A loading sign stands in its place until its first page has loaded: the web engine's first start
// alone takes a noticeable time.
class HelpView : public QWidget
{
    Q_OBJECT
public:
    explicit HelpView(EngineController *engine, QWidget *parent = nullptr);

    void setOpenOutside(OpenOutside openOutside) { m_openOutside = std::move(openOutside); }
    // The web view while the pane is on screen; none otherwise.
    HelpWebView *webView() const { return m_web; }
    // The loading sign, shown until the web view's first page has loaded.
    QWidget *loadingSign() const { return m_loading; }

signals:
    void webViewChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void openGuide();
    void guideLoaded();

    EngineController *m_engine;
    OpenOutside m_openOutside;
    QWidget *m_loading = nullptr;
    QPointer<HelpWebView> m_web;
};

} // namespace tondra
