// SPDX-License-Identifier: MIT
// The declaration of the commands and options of kestrova-flash against what is made from it
// (the usage synopsis) and what is written by hand beside it: the README's synopsis, the
// manual page and the bash completion must name every command and option the program takes.
#include "flashcli/flashoptions.h"
#include "record/recordscommand.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString sourceFile(const QString& path) {
    QFile file(qEnvironmentVariable("KESTROVA_SOURCE_DIR") + QLatin1Char('/') + path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The names of the options a command takes, with their dashes.
QSet<QString> declaredOptions(FlashOptions::Command command) {
    QSet<QString> names;
    for (const FlashOptions::Option& option : FlashOptions::optionsOf(command))
        names.insert(QStringLiteral("--") + QLatin1String(option.name));
    return names;
}

QSet<QString> setOf(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

class TestFlashOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void synopsis_data();
    void synopsis();
    void readmeShowsTheUsage();
    void manualNamesEveryOption_data();
    void manualNamesEveryOption();
    void completionOffersEveryOption_data();
    void completionOffersEveryOption();
    void completionKnowsOptionValues();
    void recordsReadsWhatTheTableDeclares();
};

void TestFlashOptions::synopsis_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("synopsis");
    QTest::newRow("download") << int(FlashOptions::Download)
                              << "download IMAGE --port PORT [--port PORT ...] [--baud TEXT] "
                                 "[--verify] [--events] [--trace] [--no-log] [--no-record]";
    QTest::newRow("upload") << int(FlashOptions::Upload)
                            << "upload FILE --port PORT (--chip 1|2|4|8 | --blocks N) "
                               "[--baud TEXT] [--events] [--trace] [--no-log] [--no-record]";
    QTest::newRow("station") << int(FlashOptions::Station)
                             << "station IMAGE --port PORT [--port PORT ...] [--baud TEXT] "
                                "[--verify] [--count N] [--events] [--trace] [--no-log] "
                                "[--no-record] [--metrics FILE]";
    QTest::newRow("ports") << int(FlashOptions::Ports) << "ports";
    QTest::newRow("info") << int(FlashOptions::Info) << "info IMAGE [--json]";
    QTest::newRow("compare") << int(FlashOptions::Compare) << "compare FILE1 FILE2";
    QTest::newRow("records") << int(FlashOptions::Records)
                             << "records [--csv] [--json] [--summary] [--since WHEN] "
                                "[--until WHEN] [--port LABEL] [--outcome "
                                "succeeded|failed|canceled] [--image IMAGE] [--host NAME] "
                                "[--batch ID] [--database URL] [--pending] [--forward]";
}

void TestFlashOptions::synopsis() {
    QFETCH(int, command);
    QFETCH(QString, synopsis);
    QCOMPARE(FlashOptions::synopsis(FlashOptions::Command(command)), synopsis);
    // The usage holds it as a line of its own, and the help of the command begins with it.
    QVERIFY(FlashOptions::usageText().contains(QStringLiteral("kestrova-flash ") + synopsis +
                                               QLatin1Char('\n')));
}

void TestFlashOptions::readmeShowsTheUsage() {
    const QString readme = sourceFile(QStringLiteral("README.md"));
    QVERIFY(!readme.isEmpty());
    for (const FlashOptions::CommandInfo& info : FlashOptions::commands()) {
        const QString line = QStringLiteral("\n    kestrova-flash ") +
                             FlashOptions::synopsis(info.command) + QLatin1Char('\n');
        QVERIFY2(readme.contains(line), qPrintable(line));
    }
}

void TestFlashOptions::manualNamesEveryOption_data() {
    QTest::addColumn<int>("command");
    for (const FlashOptions::CommandInfo& info : FlashOptions::commands())
        QTest::newRow(info.name) << int(info.command);
}

// Each command's block of the manual's synopsis names exactly the options it takes.
void TestFlashOptions::manualNamesEveryOption() {
    QFETCH(int, command);
    const FlashOptions::CommandInfo* info = nullptr;
    for (const FlashOptions::CommandInfo& each : FlashOptions::commands()) {
        if (each.command == unsigned(command))
            info = &each;
    }
    QVERIFY(info);
    const QString manual = sourceFile(QStringLiteral("data/man/kestrova-flash.1"));
    const QString head =
        QStringLiteral(".SY kestrova-flash\n.B ") + QLatin1String(info->name) + QLatin1Char('\n');
    const qsizetype start = manual.indexOf(head);
    QVERIFY2(start >= 0, qPrintable(head));
    const QString block = manual.mid(start, manual.indexOf(QStringLiteral(".YS"), start) - start);
    QSet<QString> named;
    static const QRegularExpression option(QStringLiteral(R"(\\-\\-([a-z\\-]+))"));
    for (const QRegularExpressionMatch& match : option.globalMatch(block))
        named.insert(QStringLiteral("--") + match.captured(1).remove(QLatin1Char('\\')));
    QCOMPARE(named, declaredOptions(FlashOptions::Command(command)));
}

void TestFlashOptions::completionOffersEveryOption_data() {
    manualNamesEveryOption_data();
}

// The options the completion offers after each command are those the command takes, and
// --help.
void TestFlashOptions::completionOffersEveryOption() {
    QFETCH(int, command);
    const QString completion = sourceFile(QStringLiteral("data/completion/kestrova-flash"));
    QStringList names;
    for (const FlashOptions::CommandInfo& info : FlashOptions::commands())
        names << QLatin1String(info.name);
    QVERIFY(completion.contains(
        QStringLiteral("local commands=\"%1\"").arg(names.join(QLatin1Char(' ')))));

    QString name;
    for (const FlashOptions::CommandInfo& info : FlashOptions::commands()) {
        if (info.command == unsigned(command))
            name = QLatin1String(info.name);
    }
    const QRegularExpression line(QStringLiteral("\\n\\s*%1\\) options=\"([^\"]*)\"").arg(name));
    const QRegularExpressionMatch match = line.match(completion);
    QVERIFY2(match.hasMatch(), qPrintable(name));
    QSet<QString> expected = declaredOptions(FlashOptions::Command(command));
    expected.insert(QStringLiteral("--help"));
    QCOMPARE(setOf(match.captured(1).split(QLatin1Char(' '))), expected);
}

// After an option that takes a value the completion offers that value (or nothing), never
// the options or the files.
void TestFlashOptions::completionKnowsOptionValues() {
    const QString completion = sourceFile(QStringLiteral("data/completion/kestrova-flash"));
    const qsizetype start = completion.indexOf(QStringLiteral("case \"$prev\" in"));
    QVERIFY(start >= 0);
    const QString cases =
        completion.mid(start, completion.indexOf(QStringLiteral("esac"), start) - start);
    QSet<QString> handled;
    static const QRegularExpression pattern(QStringLiteral(R"(\n\s*(--[a-z\- |]+)\))"));
    for (const QRegularExpressionMatch& match : pattern.globalMatch(cases)) {
        for (const QString& word : match.captured(1).split(QLatin1Char('|')))
            handled.insert(word.trimmed());
    }
    QSet<QString> withValue;
    for (const FlashOptions::Option& option : FlashOptions::options()) {
        if (option.value)
            withValue.insert(QStringLiteral("--") + QLatin1String(option.name));
    }
    QCOMPARE(handled, withValue);
}

// The records command reads its own request: every option the table declares for it (and so
// the usage, the manual and the completion) is one it takes, with a value where the table
// gives one.
void TestFlashOptions::recordsReadsWhatTheTableDeclares() {
    const QHash<QString, QString> values{
        {QStringLiteral("since"), QStringLiteral("2027-01-05")},
        {QStringLiteral("until"), QStringLiteral("2027-01-05 09:30")},
        {QStringLiteral("outcome"), QStringLiteral("failed")},
        {QStringLiteral("database"), QStringLiteral("postgresql://127.0.0.1:5432/line?user=s")},
    };
    for (const FlashOptions::Option& option : FlashOptions::optionsOf(FlashOptions::Records)) {
        QStringList arguments{QStringLiteral("--") + QLatin1String(option.name)};
        if (option.value)
            arguments << values.value(QLatin1String(option.name), QStringLiteral("COM3"));
        QString error;
        QVERIFY2(RecordsCommand::parse(arguments, &error),
                 qPrintable(arguments.join(u' ') + QStringLiteral(": ") + error));
        QCOMPARE(
            FlashOptions::parseRecords(QStringList{QStringLiteral("records")} + arguments).kind,
            ParsedCommand::Kind::Run);
    }
}

QTEST_GUILESS_MAIN(TestFlashOptions)
#include "tst_flashoptions.moc"
