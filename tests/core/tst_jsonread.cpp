/*
 * Checks the tolerant JSON readers. Bytes that are not a complete object or array parse to null,
 * and a member that is missing or of the wrong type yields the caller's default or an empty
 * container. The readers can therefore be chained on doubtful input without a check at each step.
 */
#include "core/JsonRead.h"

#include <QJsonDocument>
#include <QTest>

using namespace tondra;

class TestJsonRead : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << "object";
        QTest::newRow("array") << QByteArray("[1,2]") << "array";
        QTest::newRow("empty") << QByteArray() << "null";
        QTest::newRow("not json") << QByteArray("<html>") << "null";
        // A bare number is valid JSON, yet only an object or an array is accepted at the top
        // level.
        QTest::newRow("bare number") << QByteArray("3") << "null";
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << "null";
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        const QJsonValue value = json::parse(bytes);
        const QString got = value.isObject() ? "object" : value.isArray() ? "array" : value.isNull() ? "null" : "other";
        QCOMPARE(got, kind);
    }

    void integers_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<qint64>("expected");
        // -1 stands for "falls back to the default".
        QTest::newRow("integer") << QByteArray("42") << qint64(42);
        QTest::newRow("integral double") << QByteArray("42.0") << qint64(42);
        QTest::newRow("fraction") << QByteArray("42.5") << qint64(-1);
        // This is 2^53 + 1, which a double cannot hold: a reader that went through double would
        // return 9007199254740992.
        QTest::newRow("beyond 2^53 stays exact") << QByteArray("9007199254740993") << qint64(9007199254740993LL);
        QTest::newRow("too large") << QByteArray("1e300") << qint64(-1);
        QTest::newRow("text") << QByteArray("\"42\"") << qint64(-1);
        QTest::newRow("bool") << QByteArray("true") << qint64(-1);
        QTest::newRow("null") << QByteArray("null") << qint64(-1);
    }
    void integers()
    {
        QFETCH(QByteArray, member);
        QFETCH(qint64, expected);
        // The member is spliced in as raw text, so that spellings such as 42.0 and 1e300 reach the
        // parser unchanged. Text that broke the parse would also end in -1, because null turns
        // into an empty object.
        const auto object = json::parse("{\"n\":" + member + "}").toObject();
        QCOMPARE(json::integer(object, u"n", -1), expected);
        QCOMPARE(json::integer(object, u"missing", -1), qint64(-1));
    }

    void mistypedKeysTakeTheDefault()
    {
        // Each key holds a type other than the one asked for below; even "yes" and "3" are not
        // converted.
        const auto object = json::parse(R"({"s":1,"b":"yes","n":"3","o":[],"a":{}})").toObject();
        QCOMPARE(json::text(object, u"s", "def"), QString("def"));
        QCOMPARE(json::boolean(object, u"b", true), true);
        QCOMPARE(json::number(object, u"n", 2.5), 2.5);
        QVERIFY(json::object(object, u"o").isEmpty());
        QVERIFY(json::array(object, u"a").isEmpty());

        // The values differ from the defaults passed below, so returning the default by mistake
        // would fail; false against a default of true is the telling case.
        const auto typed = json::parse(R"({"s":"x","b":false,"n":0.25})").toObject();
        QCOMPARE(json::text(typed, u"s", "def"), QString("x"));
        QCOMPARE(json::boolean(typed, u"b", true), false);
        QCOMPARE(json::number(typed, u"n", 2.5), 0.25);
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "tst_jsonread.moc"
