// SPDX-License-Identifier: MIT
// The one check of an image before a Download, in each front end's scope.
#include "runner/downloadcheck.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Checks DownloadCheck::check against small files in a temporary folder, row by row, for the
// window, engine and batch scopes. initTestCase creates the files once, check_data pairs their
// names with a scope and the expected refusal, and check joins name and folder and compares kind
// and text. Scope and Check pass through QTest's data table as QVariants, so they are declared as
// metatypes, at global scope because the macro specialises a Qt template.
Q_DECLARE_METATYPE(DownloadCheck::Scope)
Q_DECLARE_METATYPE(DownloadCheck::Check)

namespace {

using Scope = DownloadCheck::Scope;
using Check = DownloadCheck::Check;

} // namespace

// Rows refer to files by name alone, so a row and the file initTestCase writes must agree on the
// spelling; "missing.bin" is left uncreated on purpose.
class TestDownloadCheck : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(ImageBuilder::writeFile(path(QStringLiteral("good.bin")),
                                        ImageBuilder::family1Image(65536, 5)));
        // 1000 bytes fail both the format check and the engine's size check, so the reported kind
        // shows which of the two comes first in a scope.
        QVERIFY(writeFile(path(QStringLiteral("text.bin")), QByteArray(1000, 'x')));
        // Of a size the engine takes, with a signature no table knows.
        QVERIFY(ImageBuilder::writeFile(path(QStringLiteral("unknown.bin")),
                                        ImageBuilder(262144).signature("12345678").bytes()));
        // Known to the summary, of a size the engine does not take.
        QVERIFY(ImageBuilder::writeFile(path(QStringLiteral("odd-size.bin")),
                                        ImageBuilder(300000).signature("BC0DE118").bytes()));
        // mkfifo takes a C string, hence encodeName; the temporary byte array lives until the call
        // has returned.
        QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.bin"))).constData(), 0600) ==
                0);
    }

    void check_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Scope>("scope");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QString>("text"); // %1 is the path
        const QString notRegular =
            QStringLiteral("Error: Cannot access to %1 (Not a regular file).");
        // Two rows for each scope: an ordinary image passes everywhere, and the FIFO gives the
        // same refusal everywhere.
        for (const Scope scope : {Scope::Window, Scope::Engine, Scope::Batch}) {
            const char* name = scope == Scope::Window   ? "window"
                               : scope == Scope::Engine ? "engine"
                                                        : "batch";
            QTest::addRow("%s: an image", name) << "good.bin" << scope << Check::None << "";
            // Never opened: a FIFO would block.
            QTest::addRow("%s: a FIFO", name)
                << "fifo.bin" << scope << Check::NotRegular << notRegular;
        }
        QTest::newRow("window: not an image")
            << "text.bin" << Scope::Window << Check::Format << "Invalid file format.";
        QTest::newRow("window: no such file")
            << "missing.bin" << Scope::Window << Check::Summary << "File is not supported.";
        QTest::newRow("window: a size the engine does not take")
            << "odd-size.bin" << Scope::Window << Check::None << "";
        QTest::newRow("engine: not an image")
            << "text.bin" << Scope::Engine << Check::Engine << "Error: Invalid file size.";
        QTest::newRow("engine: a signature no table knows")
            << "unknown.bin" << Scope::Engine << Check::None << "";
        QTest::newRow("engine: no such file")
            << "missing.bin" << Scope::Engine << Check::Engine
            << "Error: Cannot access to %1 (No such file or directory).";
        // The engine scope refuses this file for its size, yet here Format is expected: in a batch
        // the format check goes ahead of the engine's.
        QTest::newRow("batch: not an image, told as the window tells it")
            << "text.bin" << Scope::Batch << Check::Format << "Invalid file format.";
        QTest::newRow("batch: a signature no table knows")
            << "unknown.bin" << Scope::Batch << Check::Format << "Invalid file format.";
        // The window row accepts this file. Together with the row above, it shows a batch applying
        // both checks: unknown.bin stops at the format, odd-size.bin passes that and stops at the
        // size.
        QTest::newRow("batch: a size the engine does not take")
            << "odd-size.bin" << Scope::Batch << Check::Engine << "Error: Invalid file size.";
    }
    void check() {
        QFETCH(QString, name);
        QFETCH(Scope, scope);
        QFETCH(Check, check);
        QFETCH(QString, text);
        const QString file = path(name);
        const DownloadCheck::Refusal refusal = DownloadCheck::check(file, scope);
        QCOMPARE(refusal.check, check);
        QCOMPARE(refusal.refused(), check != Check::None);
        // QString::arg warns when the text has no place marker, so the path is filled in just for
        // texts that hold %1.
        QCOMPARE(refusal.text, text.contains(QLatin1String("%1")) ? text.arg(file) : text);
    }
};

QTEST_GUILESS_MAIN(TestDownloadCheck)
#include "tst_downloadcheck.moc"
