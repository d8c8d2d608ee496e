// SPDX-License-Identifier: MIT
// The engine's wait for a silent line (what a station does after a failed unit before it
// takes the next): it ends once nothing has come for the time asked, never while the line
// carries anything, and says and sends nothing but its polls.
#include "engine/flashmessages.h"
#include "enginerig.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

constexpr int SilenceMs = 200;

enum class Line {
    Answers,      // a unit answers every poll, then is removed
    Silent,       // nothing answers
    Fragments,    // pieces of replies, for ever: never silent
    Missing,      // the device does not exist
    Unplugged,    // the adapter goes while it waits
    CancelWaiting // a unit answers every poll; the wait is cancelled
};

} // namespace

Q_DECLARE_METATYPE(Line)

class TestEngineSilence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silence_data() {
        QTest::addColumn<Line>("line");
        QTest::addColumn<int>("outcome");
        QTest::newRow("a unit that answers, then is removed")
            << Line::Answers << int(FlashOutcome::Success);
        QTest::newRow("a silent line") << Line::Silent << int(FlashOutcome::Success);
        QTest::newRow("reply fragments, cancelled")
            << Line::Fragments << int(FlashOutcome::Cancelled);
        QTest::newRow("a unit that answers, cancelled")
            << Line::CancelWaiting << int(FlashOutcome::Cancelled);
        QTest::newRow("no such device") << Line::Missing << int(FlashOutcome::NotReached);
        QTest::newRow("the adapter is pulled")
            << Line::Unplugged << int(FlashOutcome::TransmitError);
    }

    void silence() {
        QFETCH(Line, line);
        QFETCH(int, outcome);
        TestFolder dir;
        const QString image =
            dir.write(QStringLiteral("image.bin"), ImageBuilder::family1Image(65536));
        QVERIFY(!image.isEmpty());
        UnitSimConfig config;
        config.neverAnswer = line == Line::Silent;
        if (line == Line::Fragments)
            config.replyFragmentsPerSecond = 11520;
        EngineRig rig(config);
        QVERIFY(rig.ready());
        if (line == Line::Missing)
            QVERIFY(EngineRig::mapCom1(dir.filePath(QStringLiteral("ttyUSB-gone"))));
        rig.engine.setFileName(image);

        // While the line still carries something, the wait goes on; then it falls silent, or
        // the test ends it.
        constexpr int BusyMs = 400;
        QTimer::singleShot(BusyMs, this, [&] {
            switch (line) {
            case Line::Answers: {
                UnitSimConfig removed = rig.sim.config();
                removed.neverAnswer = true;
                rig.sim.setConfig(removed);
                break;
            }
            case Line::Fragments:
            case Line::CancelWaiting:
                rig.engine.Execute(SerialFlash::CancelRequest);
                break;
            case Line::Unplugged:
                rig.sim.unplug();
                break;
            case Line::Silent:
            case Line::Missing:
                break;
            }
        });
        int waiting = 0;
        int answered = 0;
        connect(&rig.engine, &SerialFlash::WaitingForUnit, this, [&] { ++waiting; });
        connect(&rig.engine, &SerialFlash::UnitAnswered, this, [&] { ++answered; });
        QList<FlashOutcome> finished;
        QEventLoop loop;
        connect(&rig.engine, &SerialFlash::RunFinished, &loop, [&](FlashOutcome end) {
            finished << end;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a hang guard only
        QElapsedTimer clock;
        clock.start();
        rig.engine.startSilenceWait(SilenceMs);
        QVERIFY(rig.engine.isRunning() || line == Line::Missing);
        loop.exec();
        const qint64 took = clock.elapsed();

        QCOMPARE(finished, QList<FlashOutcome>{FlashOutcome(outcome)});
        QCOMPARE(rig.engine.outcome(), FlashOutcome(outcome));
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(u'|')));
        QVERIFY(rig.timings.isEmpty());
        QVERIFY(rig.progress.isEmpty());
        QCOMPARE(answered, 0);
        QCOMPARE(waiting, line == Line::Missing ? 0 : 1);
        QVERIFY(!rig.engine.unitAnswered());
        if (line == Line::Answers)
            QVERIFY2(took >= BusyMs + SilenceMs, qPrintable(QString::number(took)));
        if (line == Line::Silent)
            QVERIFY2(took >= SilenceMs, qPrintable(QString::number(took)));
        if (line == Line::Missing || line == Line::Unplugged)
            QVERIFY2(rig.engine.lineLostReason().startsWith(QStringLiteral("COM1 (")),
                     qPrintable(rig.engine.lineLostReason()));
        else
            QVERIFY(rig.engine.lineLostReason().isEmpty());
        if (line != Line::Missing && line != Line::Unplugged) {
            // Polls, and nothing else: a unit connected meanwhile finds its loader untouched.
            const QList<QByteArray> requests = rig.sim.requests();
            QVERIFY(!requests.isEmpty());
            for (const QByteArray& request : requests)
                QCOMPARE(request, FlashMessages::fixedMessage(FlashMessages::REQ_POLL));
        }

        // The engine runs as before afterwards: a download of a unit that answers succeeds.
        if (line == Line::Missing || line == Line::Unplugged)
            return;
        UnitSimConfig present = rig.sim.config();
        present.neverAnswer = false;
        present.replyFragmentsPerSecond = 0;
        if (line == Line::Fragments)
            return; // a line of fragments stays one
        rig.sim.setConfig(present);
        rig.messages.clear();
        rig.download(image);
        QCOMPARE(rig.outcome, FlashOutcome::Success);
        QCOMPARE(rig.messages.value(0), QStringLiteral("Opening ") + image + QStringLiteral("..."));
    }
};

QTEST_GUILESS_MAIN(TestEngineSilence)
#include "tst_enginesilence.moc"
