/*
 * Checks that the settings file and its folder stay closed to everyone but the owner, from first
 * launch through later rewrites. initTestCase() must run first, since it points QSettings at a
 * temporary folder; the test then creates, rewrites and widens the file and looks at its mode
 * after each step.
 */
#include "platform/PrivateSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tondra;

namespace {

int modeOf(const QString &path)
{
    struct stat info {};
    // -1 stands for a file that cannot be examined, which matches no expected mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class PrivateSettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Before the first QSettings: it reads the folder once.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    // A first launch makes the file private before anything is written; QSettings' rewrites keep it
    // so, and a file an older version left 0644 is narrowed.
    void settingsFileStaysPrivate()
    {
        const QString path = QSettings().fileName();
        // Stops here if the path is outside the temporary folder, before the user's real settings
        // are touched.
        QVERIFY2(path.startsWith(m_home.path()), qPrintable(path));
        ::umask(022);
        // Under umask 022 new files usually come out 0644 and folders 0755, so the private modes
        // checked next cannot be owed to the umask.
        platform::makeSettingsPrivate();
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(m_home.path() + QStringLiteral("/Tondra")), 0700);

        // Two rounds, so that a file already holding values is rewritten too; the last one leaves
        // "Roll 1", which is read back at the end.
        for (int i = 0; i < 2; ++i) {
            QSettings settings;
            settings.setValue(QStringLiteral("photos/recent"), QStringList{QStringLiteral("/home/u/Roll %1").arg(i)});
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(modeOf(path), 0600);
        }

        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        platform::makeSettingsPrivate();
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(QSettings().value(QStringLiteral("photos/recent")).toStringList(),
                 QStringList{QStringLiteral("/home/u/Roll 1")});
    }
};

QTEST_GUILESS_MAIN(PrivateSettingsTest)
#include "tst_privatesettings.moc"
