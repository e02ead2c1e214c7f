#pragma once

#include <QString>

#include <functional>

namespace tondra {

// The self-check's output: one line per check ("ok" and three blanks, or "FAIL" and one blank, then
// the name, so that every name starts in the sixth column), the failure count of one run, and the
// verdict. Every line goes to the sink at once, so that a script sees the run as it goes.
class CheckPrinter
{
public:
    // Receives one line without its line feed.
    using Sink = std::function<void(const QString &line)>;

    explicit CheckPrinter(Sink sink = standardOutput());

    // Standard output, flushed after every line; nothing goes to standard error.
    static Sink standardOutput();

    // Prints the check's line; a failed check adds one to the count.
    void check(const QString &name, bool passed);
    void operator()(const QString &name, bool passed) { check(name, passed); }
    // A failure line that stands for no check of its own; counted like a failed check.
    void fail(const QString &name) { check(name, false); }
    // A line that is no check and never counts.
    void note(const QString &text);

    int failures() const { return m_failures; }
    // Prints the verdict line and returns the exit status.
    int verdict();

    static QString checkLine(const QString &name, bool passed);
    // "ALL OK", or the count and " FAILED".
    static QString verdictLine(int failures);
    static int exitStatus(int failures) { return failures == 0 ? 0 : 1; }

private:
    Sink m_sink;
    int m_failures = 0;
};

} // namespace tondra
