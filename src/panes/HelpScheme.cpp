#include "panes/HelpScheme.h"

#include "host/EngineClient.h"
#include "panes/HelpRouting.h"

#include <QBuffer>
#include <QCoroTask>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

QCoro::Task<std::optional<HttpReply>> fetch(QPointer<EngineClient> client, QByteArray target)
{
    if (!client)
        co_return std::nullopt;
    const QString method = QStringLiteral("GET");
    const QString path = QString::fromLatin1(target);
    const std::optional<QJsonObject> noBody;
    const double timeout = help::requestTimeout;
    try {
        co_return co_await client->raw(method, path, noBody, timeout);
    } catch (const std::exception &) {
        // A transport or sign-in failure is no reply: the answer says what the page shows instead.
        co_return std::nullopt;
    }
}

// Hands the answer to the web view. Qt's scheme replies carry no status and no headers of their own:
// a reply outside 200 to 299 (only other types than HTML keep theirs) reaches the page as a failed
// request, the nearest the web view can tell of it.
void deliver(QWebEngineUrlRequestJob *job, const help::Answer &answer)
{
    if (answer.kind == help::Answer::Kind::cannotConnect) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    if (answer.status < 200 || answer.status > 299) {
        job->fail(answer.status == 404 ? QWebEngineUrlRequestJob::UrlNotFound
                                       : QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(answer.body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(answer.contentType, buffer);
}

} // namespace

HelpScheme::HelpScheme(ClientSource client, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_client(std::move(client))
{
}

void HelpScheme::registerScheme()
{
    QWebEngineUrlScheme scheme(help::scheme);
    // A host part, so that the pages' relative links resolve; secure, so pages may use what secure
    // pages may.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void HelpScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    const std::optional<help::Route> route = help::route(job->requestUrl());
    if (!route) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    // The web view deletes a request it gives up; a late reply then goes nowhere.
    m_live.insert(job);
    connect(job, &QObject::destroyed, this, [this, job] { m_live.remove(job); });
    auto answer = [](QPointer<HelpScheme> self, QPointer<QWebEngineUrlRequestJob> job,
                     QPointer<EngineClient> client, help::Route route) -> QCoro::Task<> {
        const std::optional<HttpReply> reply = co_await fetch(client, route.target);
        if (!self || !job || !self->m_live.contains(job))
            co_return;
        self->m_live.remove(job);
        deliver(job, help::respond(route, reply));
    };
    const QPointer<EngineClient> client = m_client ? m_client() : nullptr;
    answer(QPointer<HelpScheme>(this), QPointer<QWebEngineUrlRequestJob>(job), client, *route);
}

} // namespace tondra
