/*
 * Turns each check result or note into one text line, hands it to a sink at once and counts the
 * failures, from which the closing verdict and the exit status are derived.
 */
#include "selfcheck/CheckPrinter.h"

#include <cstdio>

namespace tondra {

CheckPrinter::CheckPrinter(Sink sink)
    : m_sink(std::move(sink))
{
}

CheckPrinter::Sink CheckPrinter::standardOutput()
{
    return [](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        // Without the flush, a redirected standard output would hold lines back in its buffer.
        std::fflush(stdout);
    };
}

QString CheckPrinter::checkLine(const QString &name, bool passed)
{
    return (passed ? QStringLiteral("ok   ") : QStringLiteral("FAIL ")) + name;
}

QString CheckPrinter::verdictLine(int failures)
{
    return failures == 0 ? QStringLiteral("ALL OK") : QString::number(failures) + QStringLiteral(" FAILED");
}

void CheckPrinter::check(const QString &name, bool passed)
{
    if (!passed)
        ++m_failures;
    m_sink(checkLine(name, passed));
}

void CheckPrinter::note(const QString &text)
{
    m_sink(text);
}

int CheckPrinter::verdict()
{
    // The count is not reset here, so a second call gives the same verdict.
    m_sink(verdictLine(m_failures));
    return exitStatus(m_failures);
}

} // namespace tondra
