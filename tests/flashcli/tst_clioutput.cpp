// SPDX-License-Identifier: MIT
// The progress bar of kestrova-flash on a terminal: the percentage, then the time left and the
// speed once five seconds of blocks have flowed, then the elapsed time.
#include "flashcli/clioutput.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// What was written to a stream in memory.
struct MemoryStream {
    MemoryStream() { file = ::open_memstream(&data, &size); }
    ~MemoryStream() {
        if (file)
            std::fclose(file);
        std::free(data);
    }
    QByteArray text() {
        std::fflush(file);
        return QByteArray(data, qsizetype(size));
    }
    FILE* file = nullptr;
    char* data = nullptr;
    size_t size = 0;
};

// The last bar drawn: the text after the last carriage return, without the line clearing.
QString lastBar(const QByteArray& written) {
    QByteArray bar = written.mid(written.lastIndexOf('\r') + 1);
    bar.replace("\x1b[K", "");
    return QString::fromUtf8(bar);
}

} // namespace

class TestCliOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bar_data() {
        QTest::addColumn<int>("lastMs"); // when block 102 of 256 is done
        QTest::addColumn<QString>("expected");
        QTest::newRow("under five seconds of blocks")
            << 5999 << QStringLiteral("[###########                   ]  39%  Elapsed time: 00:06");
        // 100 blocks in 10 s: 154 blocks left take 15.4 s, at 2.5 KiB/s.
        QTest::newRow("estimate") << 11000
                                  << QStringLiteral("[###########                   ]  39%  00:15 "
                                                    "left, 2.5 KiB/s  Elapsed time: 00:06");
    }
    void bar() {
        QFETCH(int, lastMs);
        QFETCH(QString, expected);
        MemoryStream out;
        MemoryStream bar;
        qint64 now = 0;
        {
            CliOutput output(CliOutput::Mode::Plain, true, out.file, bar.file,
                             [&now] { return now; });
            output.progress(0, 256);
            now = 1000;
            output.progress(2, 256);
            now = lastMs;
            output.progress(102, 256);
            output.timing(QStringLiteral("Elapsed time: 00:06"));
            // Redraws come at most ten times a second: the last change is drawn within 100 ms.
            QTRY_COMPARE(lastBar(bar.text()), expected);
            output.finish();
        }
        QVERIFY(out.text().isEmpty());
    }

    // Events carry the blocks as they were; the estimate is the terminal's only.
    void eventsCarryNoEstimate() {
        MemoryStream out;
        MemoryStream bar;
        qint64 now = 0;
        {
            CliOutput output(CliOutput::Mode::Events, true, out.file, bar.file,
                             [&now] { return now; });
            output.progress(2, 256);
            now = 20000;
            output.progress(200, 256);
        }
        QCOMPARE(out.text(), QByteArray("{\"event\":\"progress\",\"block\":2,\"total\":256}\n"
                                        "{\"event\":\"progress\",\"block\":200,\"total\":256}\n"));
        QVERIFY(bar.text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_clioutput.moc"
