#include "panes/HelpView.h"

#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "panes/HelpRouting.h"
#include "panes/HelpScheme.h"
#include "platform/StepStyle.h"

#include <QDesktopServices>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tondra {

namespace {

// Chromium's code for a navigation given up because another one began, or because it was stopped.
constexpr int abortedLoad = -3;

} // namespace

HelpPage::HelpPage(QWebEngineProfile *profile, OpenOutside openOutside, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_openOutside(std::move(openOutside))
{
    // The built-in page stands in for the engine's error page.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(this, &QWebEnginePage::loadingChanged, this, &HelpPage::loadingChanged);
}

bool HelpPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    // The built-in page is loaded as a data URL; only that one load of it passes.
    if (m_fallbackPending && url.scheme() == u"data") {
        m_fallbackPending = false;
        return true;
    }
    switch (help::decide(url)) {
    case help::Navigation::allow:
        return true;
    case help::Navigation::openOutside:
        if (m_openOutside)
            m_openOutside(url);
        return false;
    case help::Navigation::refuse:
        break;
    }
    return false;
}

void HelpPage::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_latest = info.url();
        return;
    }
    // A load stopped or given up for a newer one is no failure: the newer page stays.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == abortedLoad)
        return;
    if (info.url() != m_latest)
        return;
    showFallback();
}

void HelpPage::showFallback()
{
    m_fallbackPending = true;
    setContent(help::fallbackPage(), QStringLiteral("text/html;charset=UTF-8"));
}

HelpWebView::HelpWebView(QPointer<EngineClient> client, OpenOutside openOutside, QWidget *parent)
    : QWidget(parent)
{
    // A profile without a name keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_scheme = new HelpScheme([client] { return client.data(); }, m_profile);
    m_profile->installUrlSchemeHandler(help::scheme, m_scheme);

    m_page = new HelpPage(m_profile, std::move(openOutside), this);
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_page->load(QUrl(QString::fromLatin1(help::startUrl)));
}

HelpWebView::~HelpWebView()
{
    // The page must go before its profile.
    delete m_view;
    delete m_page;
    delete m_profile;
}

HelpView::HelpView(EngineController *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_openOutside([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_loading = new QWidget(this);
    auto *sign = new QVBoxLayout(m_loading);
    sign->addStretch(1);
    QLabel *text = style::label(QStringLiteral("Loading the help…"), style::Text::Body, style::secondary(palette()),
                                m_loading);
    text->setAlignment(Qt::AlignCenter);
    sign->addWidget(text);
    auto *busy = new QProgressBar(m_loading);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    sign->addWidget(busy, 0, Qt::AlignHCenter);
    sign->addStretch(2);
    layout->addWidget(m_loading);
}

void HelpView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || m_web)
        return;
    m_loading->show();
    // Made once the sign is on screen: making the first web view holds the main thread a while.
    QMetaObject::invokeMethod(this, &HelpView::openGuide, Qt::QueuedConnection);
}

void HelpView::openGuide()
{
    if (m_web || !isVisible())
        return;
    m_loading->repaint();
    const QPointer<EngineClient> client = m_engine ? m_engine->client() : nullptr;
    m_web = new HelpWebView(client, m_openOutside, this);
    m_web->hide();
    connect(m_web->page(), &QWebEnginePage::loadFinished, this, &HelpView::guideLoaded);
    layout()->addWidget(m_web);
    emit webViewChanged();
}

void HelpView::guideLoaded()
{
    // The built-in page after a failed load counts too: the sign never stays for good.
    if (!m_web || m_web->isVisible())
        return;
    m_loading->hide();
    m_web->show();
}

void HelpView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only leaving the pane discards the guide, not hiding the whole window.
    if (event->spontaneous() || !m_web)
        return;
    HelpWebView *leaving = m_web;
    m_web = nullptr;
    leaving->deleteLater();
    emit webViewChanged();
}

} // namespace tondra
