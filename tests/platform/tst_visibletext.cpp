// SPDX-License-Identifier: MIT
#include "platform/visibletext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(const char16_t* units) {
    return QString::fromUtf16(units);
}

} // namespace

class TestVisibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void escaped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Ordinary names read the same.
        QTest::newRow("ASCII path") << "/srv/images/unit 3.bin"
                                    << "/srv/images/unit 3.bin";
        QTest::newRow("letters, joiners, emoji")
            << text(u"/Bilder/Ger\u00e4t_\u65e5\u672c_\u0645\u06cc\u200c\u0634\u0648\u062f_"
                    u"\U0001F469\u200D\U0001F527.bin")
            << text(u"/Bilder/Ger\u00e4t_\u65e5\u672c_\u0645\u06cc\u200c\u0634\u0648\u062f_"
                    u"\U0001F469\u200D\U0001F527.bin");
        QTest::newRow("no-break space and soft hyphen")
            << text(u"a\u00a0b\u00adc") << text(u"a\u00a0b\u00adc");
        // Line breaks and controls.
        QTest::newRow("CR LF") << "a\r\nStatus: x"
                               << "a\\r\\nStatus: x";
        QTest::newRow("tab") << "a\tb"
                             << "a\\tb";
        QTest::newRow("terminal escape") << "a\x1b]0;owned\x07\x1b[2Jb"
                                         << "a\\x1b]0;owned\\x07\\x1b[2Jb";
        QTest::newRow("VT FF NUL DEL")
            << QString::fromLatin1("\x0b\x0c", 2) + QChar(0) + QChar(0x7f)
            << "\\x0b\\x0c\\x00\\x7f";
        QTest::newRow("C1: NEL and CSI") << text(u"a\u0085b\u009b2J") << "a\\u0085b\\u009b2J";
        QTest::newRow("line and paragraph separators")
            << text(u"a\u2028b\u2029Status: ok") << "a\\u2028b\\u2029Status: ok";
        // Direction controls would show a name reversed.
        QTest::newRow("overrides and embeddings") << text(u"\u202aa\u202bb\u202cc\u202dd\u202ee")
                                                  << "\\u202aa\\u202bb\\u202cc\\u202dd\\u202ee";
        QTest::newRow("isolates") << text(u"\u2066a\u2067b\u2068c\u2069")
                                  << "\\u2066a\\u2067b\\u2068c\\u2069";
        QTest::newRow("marks") << text(u"\u200ea\u200fb\u061cc") << "\\u200ea\\u200fb\\u061cc";
        // A backslash is doubled, so a name that holds an escape's text is told apart.
        QTest::newRow("backslash") << "a\\u2029b\\"
                                   << "a\\\\u2029b\\\\";
        QTest::newRow("lone halves")
            << QString(QChar(0xd83d)) + QLatin1Char('a') + QChar(0xde00) << "\\ud83da\\ude00";
        QTest::newRow("undecoded byte") << QString(QChar(0xdcff)) << "\\xff";
    }
    void escaped() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(VisibleText::escaped(text), expected);
    }

    void logForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blank"); // LineBreaks::Blank
        QTest::addColumn<QString>("shown"); // LineBreaks::Escaped, Backslashes::Kept
        QTest::newRow("line breaks") << "a\r\nb\rc\nd\n\re"
                                     << "a b c d  e"
                                     << "a\\r\\nb\\rc\\nd\\n\\re";
        QTest::newRow("escapes already written")
            << text(u"\\u2029 \\x1b \\\\ \u2029") << text(u"\\\\u2029 \\\\x1b \\\\\\\\ \\u2029")
            << text(u"\\u2029 \\x1b \\\\ \\u2029");
    }
    void logForm() {
        QFETCH(QString, text);
        QFETCH(QString, blank);
        QFETCH(QString, shown);
        QCOMPARE(VisibleText::escaped(text, VisibleText::LineBreaks::Blank), blank);
        QCOMPARE(VisibleText::escaped(text, VisibleText::LineBreaks::Escaped,
                                      VisibleText::Backslashes::Kept),
                 shown);
    }

    // Every character of the basic plane that is written as it is: none that Unicode counts as
    // a control, a line or paragraph separator, or an explicit direction change.
    void nothingHiddenIsKept() {
        const QList<QChar::Direction> directionControls = {
            QChar::DirLRE, QChar::DirLRO, QChar::DirRLE, QChar::DirRLO, QChar::DirPDF,
            QChar::DirLRI, QChar::DirRLI, QChar::DirFSI, QChar::DirPDI};
        for (uint c = 0; c < 0x10000; ++c) {
            const QChar character{char16_t(c)};
            const QString out = VisibleText::escaped(QString(character));
            const QString code = QString::number(c, 16);
            if (out != QString(character)) {
                QVERIFY2(out.startsWith(QLatin1Char('\\')), qPrintable(code));
                continue;
            }
            const QChar::Category category = character.category();
            QVERIFY2(category != QChar::Other_Control && category != QChar::Other_Surrogate &&
                         category != QChar::Separator_Line &&
                         category != QChar::Separator_Paragraph &&
                         !directionControls.contains(character.direction()),
                     qPrintable(code));
        }
    }

    void decodeName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("undecoded");
        QTest::addColumn<QString>("shown"); // escaped()
        QTest::newRow("ASCII") << QByteArray("/tmp/a.bin") << false << "/tmp/a.bin";
        QTest::newRow("UTF-8 of every length")
            << QByteArray("\x7f\xc3\xa4\xe2\x80\xa9\xf0\x9f\x94\xa7") << false
            << text(u"\\x7f\u00e4\\u2029\U0001F527");
        QTest::newRow("Latin-1 name")
            << QByteArray("/tmp/Ger\xe4t.bin") << true << "/tmp/Ger\\xe4t.bin";
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << true << "a\\x80z";
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << true << "\\xc0\\xaf";
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << true << "\\xe0\\x80\\xaf";
        QTest::newRow("UTF-16 half") << QByteArray("\xed\xa0\x80") << true << "\\xed\\xa0\\x80";
        QTest::newRow("past U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << true << "\\xf4\\x90\\x80\\x80";
        QTest::newRow("cut short at the end") << QByteArray("ab\xe2\x80") << true << "ab\\xe2\\x80";
        QTest::newRow("cut short, then ASCII") << QByteArray("\xe2\x80z") << true << "\\xe2\\x80z";
        QTest::newRow("bytes of an escape's text") << QByteArray("\\xff") << false << "\\\\xff";
    }
    void decodeName() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, undecoded);
        QFETCH(QString, shown);
        const QString name = VisibleText::decodeName(bytes);
        QCOMPARE(VisibleText::holdsUndecodedBytes(name), undecoded);
        if (!undecoded)
            QCOMPARE(name, QString::fromUtf8(bytes));
        QCOMPARE(VisibleText::escaped(name), shown);
        const char* argv[] = {"kestrova-flash", bytes.constData(), nullptr};
        QCOMPARE(VisibleText::decodeArguments(2, argv),
                 (QStringList{QStringLiteral("kestrova-flash"), name}));
    }

    void undecodableNameError_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("folder"); // the current folder, below a temporary one
        QTest::addColumn<QString>("expected");  // %1: the temporary folder
        QTest::newRow("valid relative name") << QByteArray("a.bin") << QByteArray("ok") << "";
        QTest::newRow("name not UTF-8")
            << QByteArray("/x/a\xff.bin") << QByteArray("ok")
            << "the IMAGE name \"/x/a\\xff.bin\" is not valid UTF-8; rename the file to a name "
               "in UTF-8.";
        QTest::newRow("relative name in a folder not UTF-8")
            << QByteArray("a.bin") << QByteArray("d\xe9p\xf4t")
            << "the current folder \"%1/d\\xe9p\\xf4t\" is not valid UTF-8, so the IMAGE name "
               "\"a.bin\" cannot be opened; rename the folder to a name in UTF-8.";
        QTest::newRow("full name from a folder not UTF-8")
            << QByteArray("/x/a.bin") << QByteArray("d\xe9p\xf4t") << "";
    }
    void undecodableNameError() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, folder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + folder;
        QVERIFY(::mkdir(path.constData(), 0700) == 0);
        const QString before = QDir::currentPath();
        QVERIFY(::chdir(path.constData()) == 0);
        const QString error = VisibleText::undecodableNameError(QStringLiteral("IMAGE"),
                                                                VisibleText::decodeName(name));
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(VisibleText::escaped(error), expected.arg(dir.path()));
    }
};

QTEST_GUILESS_MAIN(TestVisibleText)
#include "tst_visibletext.moc"
