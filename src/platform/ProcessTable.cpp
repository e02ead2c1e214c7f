/*
 * Reads a process's arguments from /proc, where a NUL ends each one: "cp\0a\0b\0" loses its last
 * NUL and becomes "cp a b".
 */
#include "platform/ProcessTable.h"

#include <QFile>
#include <QStringDecoder>

namespace tondra::platform {

std::optional<QString> commandLine(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    bytes.replace('\0', ' ');
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    // The process was found, so the answer is an empty text, not nullopt.
    if (decode.hasError())
        return QString();
    return text;
}

} // namespace tondra::platform
