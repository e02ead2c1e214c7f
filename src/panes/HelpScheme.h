#pragma once

#include <QPointer>
#include <QSet>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

namespace tondra {

class EngineClient;

// Answers every request of the help pages' private scheme through the engine client: one raw GET
// per request, answered when the engine replies unless the web view has given the request up.
class HelpScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    // Yields the engine client of the moment, or none.
    using ClientSource = std::function<EngineClient *()>;

    explicit HelpScheme(ClientSource client, QObject *parent = nullptr);

    // Makes the scheme known to the web engine. Must run before the QApplication is made.
    static void registerScheme();

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // Requests started and neither answered nor given up yet.
    qsizetype live() const { return m_live.size(); }

private:
    ClientSource m_client;
    QSet<const QWebEngineUrlRequestJob *> m_live;
};

} // namespace tondra
