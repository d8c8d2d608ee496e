// SPDX-License-Identifier: MIT
// How runs end: file and port refusals, cancel, a lost line, the state a run leaves for the
// next one, and calls into the engine while it waits.
#include "engine/runstate.h"
#include "enginerig.h"
#include "platform/serialport.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString TransmittingError = QStringLiteral("Transmitting error.");

// The whole telling of a download at the default 57600 bps that succeeds, from opening to reboot.
// It has clock placeholders, so compare it with outline(). An exact match also proves that no
// extra message came in between.
QStringList fullDownload(const QString& path) {
    return Expect::opening(path, QStringLiteral("57600")) +
           Expect::contact(2, QStringLiteral("57600")) +
           QStringList{QStringLiteral("Erasing the chip..."),
                       QStringLiteral("Sending data to the unit...")} +
           Expect::success(2);
}

} // namespace

// Each test builds its own EngineRig, whose constructor points COM1 at that rig's unit, so two
// rigs in use at once would compete for the port. A slot ending in _data supplies rows, and the
// slot of the same name without the ending runs once for each row. The folder and the image are
// shared by all tests, so no test may change image.bin.
class TestEngineControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fileRefusals_data();
    void fileRefusals();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void cancel_data();
    void cancel();
    void cancelAfterTheSuccess_data();
    void cancelAfterTheSuccess();
    void strayCancelStopsTheNextRun();
    void runAfterAFailedRun_data();
    void runAfterAFailedRun();
    void identifiedAgainAfterARefusal();
    void adapterPulled_data();
    void adapterPulled();
    void secondRunWhileRunningIsIgnored();
    void nestedEventLoopInAHandler();
    void deleteLaterWhileRunning();
    void ownerDeletedWhileRunning();
    void timeoutTicksSaturate();
    void startReturnsAtOnce_data();
    void startReturnsAtOnce();
    void debugEnabledTracesTheRun();

private:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
    // The bytes of image.bin, kept to check that a run left the file alone and that the unit's
    // memory received them.
    QByteArray image;
};

// Qt Test calls this before the other slots, and a failure here keeps them from running. The image
// has 65536 bytes, which is 256 blocks of 256 bytes, the total that later tests expect from
// Progress.
void TestEngineControl::initTestCase() {
    QVERIFY(dir.isValid());
    image = ImageBuilder::family1Image(65536, 5);
    QVERIFY(ImageBuilder::writeFile(path("image.bin"), image));
}

void TestEngineControl::fileRefusals_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("content"); // written to the file unless empty
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // %1 is the path
    QTest::newRow("size not accepted") << 2 << QByteArray(300000, 'x') << "odd.bin"
                                       << "Error: Invalid file size.";
    // 32767 * 256 + 256 is 8388608 bytes, or 32768 blocks: one more than a qint16 block number can
    // hold.
    QTest::newRow("kind 4 beyond 32767 blocks")
        << 2 << ImageBuilder::kind4Image(32767 * 256 + 256) << "huge.bin"
        << "Error: Invalid file size.";
    // The empty content means that the file is never written, so the engine meets a path that does
    // not exist.
    QTest::newRow("missing image") << 2 << QByteArray() << "absent.bin"
                                   << "Error: Cannot access to %1 (No such file or directory).";
    QTest::newRow("upload target cannot be created")
        << 1 << QByteArray() << "no/such/folder/up.bin"
        << "Error: %1 cannot be created (No such file or directory).";
}

void TestEngineControl::fileRefusals() {
    QFETCH(int, method);
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString file = dir.filePath(name);
    if (!content.isEmpty())
        QVERIFY(ImageBuilder::writeFile(file, content));
    EngineRig rig;
    QVERIFY(rig.ready());
    if (method == 1)
        rig.upload(file, 16);
    else
        rig.download(file);
    // The refusal has to be the only message, so the whole list is compared. arg() is called only
    // when the text has a %1, because Qt prints a warning when there is no place for the argument.
    QCOMPARE(rig.messages,
             QStringList{message.contains(QLatin1String("%1")) ? message.arg(file) : message});
    // Lets pending events through first, so that bytes on their way to the unit would show up in
    // the next check.
    QCoreApplication::processEvents();
    QVERIFY(rig.sim.received().isEmpty());
    QVERIFY(!rig.engine.isRunning());
}

void TestEngineControl::portCannotBeOpened_data() {
    QTest::addColumn<int>("method");
    QTest::newRow("upload") << 1;
    QTest::newRow("download") << 2;
}

void TestEngineControl::portCannotBeOpened() {
    QFETCH(int, method);
    EngineRig rig;
    QVERIFY(rig.ready());
    // Must come after the rig is built, since its constructor maps COM1 to the simulated unit.
    // This second mapping leads to a path where nothing exists.
    QVERIFY(EngineRig::mapCom1(path("no-device")));
    // Opens the same port by itself to get the system's error text. The engine is expected to tell
    // exactly this text, so the test does not depend on its wording.
    SerialPortControl probe;
    probe.setCommPort(1);
    QVERIFY(!probe.setPortOpen(true));

    TestFolder folder;
    const QString target = folder.filePath(QStringLiteral("cannot-open.bin"));
    const QString earlier = folder.write(QStringLiteral("earlier.bin"), "earlier");
    if (method == 1)
        rig.upload(target, 16);
    else
        rig.download(path("image.bin"));
    QCOMPARE(rig.messages, QStringList{probe.errorText()});
    if (method == 1) {
        // Nothing is created; an earlier file of the target's name stays as it was.
        QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral("earlier.bin")});
        rig.clearEvents();
        rig.upload(earlier, 16);
        QCOMPARE(rig.messages, QStringList{probe.errorText()});
        QCOMPARE(readFile(earlier), QByteArray("earlier"));
        QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral("earlier.bin")});
    }
    QCOMPARE(readFile(path("image.bin")), image);
}

void TestEngineControl::cancel_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<UnitSimConfig>("config");
    QTest::addColumn<int>("atBlock"); // cancel at this Progress; -1 while waiting for the unit
    QTest::addColumn<bool>("incomplete");
    QTest::addColumn<bool>("existing"); // the Upload's target is an earlier file
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QTest::newRow("download, waiting for the unit") << 2 << silent << -1 << false << false;
    QTest::newRow("upload, waiting for the unit") << 1 << silent << -1 << false << false;
    QTest::newRow("upload onto a file, waiting for the unit") << 1 << silent << -1 << false << true;
    QTest::newRow("download, during the transfer") << 2 << UnitSimConfig{} << 10 << false << false;
    QTest::newRow("upload, during the transfer") << 1 << UnitSimConfig{} << 10 << false << false;
    QTest::newRow("upload onto a file, during the transfer")
        << 1 << UnitSimConfig{} << 10 << false << true;
    // The 4 set here and the 5 in the two rows below belong to the same block: the one asked for
    // when Progress tells 5 is the one whose reply breaks off.
    UnitSimConfig partial;
    partial.partialUploadAtBlock = 4;
    QTest::newRow("upload, waiting for the rest of a block") << 1 << partial << 5 << true << false;
    QTest::newRow("upload onto a file, waiting for the rest of a block")
        << 1 << partial << 5 << true << true;
}

void TestEngineControl::cancel() {
    QFETCH(int, method);
    QFETCH(UnitSimConfig, config);
    QFETCH(int, atBlock);
    QFETCH(bool, incomplete);
    QFETCH(bool, existing);
    EngineRig rig(config);
    QVERIFY(rig.ready());
    EngineTimeouts timeouts = EngineRig::fastTimeouts();
    // Keeps the engine waiting for a silent unit long enough for the cancel to end the run, not
    // the missing answer.
    timeouts.unitWaitSeconds = 30;
    timeouts.tickMs = 100; // the silence limit must not end the wait before the cancel does
    rig.engine.setTimeouts(timeouts);
    if (atBlock < 0) {
        // With a silent unit no block is ever reached, so the Timing event, raised during the
        // wait, is the moment to act.
        rig.onTiming = [&](const QString&) { rig.engine.Execute(3); };
    } else if (incomplete) {
        // Block 5 is requested; its reply stops after 100 bytes. Cancel a moment later.
        rig.onProgress = [&](int block) {
            // The cancel is put off by 300 ms so that it arrives in the wait for the missing
            // bytes. Called directly from the handler it would come too early and test the same
            // case as the rows without a partial reply.
            if (block == atBlock)
                QTimer::singleShot(300, &rig.engine, [&] { rig.engine.Execute(3); });
        };
    } else {
        rig.onProgress = [&](int block) {
            if (block == atBlock)
                rig.engine.Execute(3);
        };
    }
    TestFolder folder;
    // 1234 bytes can be neither a whole upload of 64 blocks (16384 bytes) nor a whole number of
    // 256-byte blocks, so any overwriting would show.
    const QByteArray old(1234, 'o');
    const QString upload = existing ? folder.write(QStringLiteral("cancel.bin"), old)
                                    : folder.filePath(QStringLiteral("cancel.bin"));
    if (method == 1)
        rig.upload(upload, 64);
    else
        rig.download(path("image.bin"));

    // A cancel is only a cancel, also when it comes while the rest of a block is awaited.
    QCOMPARE(rig.messages.mid(rig.messages.size() - 2), Expect::canceled(method));
    QVERIFY(!rig.messages.contains(TransmittingError));
    QCOMPARE(rig.outcome, FlashOutcome::Cancelled);
    QVERIFY(rig.messages.filter(QStringLiteral("successfully")).isEmpty());
    QVERIFY(!rig.watchdogFired);
    if (method == 1) {
        // An earlier file must keep its old bytes, and a new target must not exist at all. The
        // folder listing after it also catches a temporary file left under another name.
        QCOMPARE(readFile(upload), existing ? old : MissingFile);
        QCOMPARE(folderEntries(folder.path()),
                 existing ? QStringList{QStringLiteral("cancel.bin")} : QStringList{});
    }
    QCOMPARE(readFile(path("image.bin")), image);
    // The unit handles the reboot request in its own time, perhaps after the run has returned, so
    // the count is polled instead of read once.
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
    // A cancel at Progress 10 must leave exactly ten block requests: the eleventh is not sent.
    // Rows that wait for the unit have -1 here and are left out.
    if (atBlock > 0 && !incomplete)
        QCOMPARE(rig.requestsWithCode(0x03).size(), atBlock);
}

// A cancel asked for once every block is in, while the success is told, comes too late: the
// run ends as the success it is, and an Upload's file is the new one.
void TestEngineControl::cancelAfterTheSuccess_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("at");
    QTest::newRow("upload, success text") << 1 << "Uploading was completed successfully.";
    QTest::newRow("upload, reboot text") << 1 << "Now rebooting the unit...";
    QTest::newRow("download, success text") << 2 << "Programming was completed successfully.";
}

void TestEngineControl::cancelAfterTheSuccess() {
    QFETCH(int, method);
    QFETCH(QString, at);
    UnitSimConfig config;
    // The unit gets contents of its own, so that the uploaded file can be compared with known
    // bytes.
    config.memory = ImageBuilder(65536).pattern(6).bytes();
    EngineRig rig(config);
    QVERIFY(rig.ready());
    rig.onMessage = [&](const QString& text) {
        if (text == at)
            rig.engine.Execute(3);
    };
    TestFolder folder;
    const QString upload = folder.write(QStringLiteral("earlier.bin"), "earlier");
    if (method == 1)
        rig.upload(upload, 16);
    else
        rig.download(path("image.bin"));

    QCOMPARE(rig.outcome, FlashOutcome::Success);
    QCOMPARE(rig.messages.last(), QStringLiteral("Now rebooting the unit..."));
    QVERIFY(rig.messages.filter(QStringLiteral("canceled")).isEmpty());
    // 16 blocks of 256 bytes: the file must hold exactly the first 4096 bytes of the unit's memory
    // and nothing of the earlier text.
    if (method == 1)
        QCOMPARE(readFile(upload), config.memory.left(16 * 256));
    // Nothing is left over for the next run either.
    rig.clearEvents();
    // The hook is still set, so in the download row and in the reboot text row this run gets a
    // late cancel as well, and still has to tell a full success.
    rig.download(path("image.bin"));
    QCOMPARE(rig.outline(), fullDownload(path("image.bin")));
}

void TestEngineControl::strayCancelStopsTheNextRun() {
    EngineRig rig;
    QVERIFY(rig.ready());
    // No run is going, so the engine keeps the request. The next run takes it up after opening the
    // port and before contact, which is why only the opening and the cancel texts are expected.
    rig.engine.Execute(3);
    QVERIFY(!rig.engine.isRunning());
    rig.download(path("image.bin"));
    QCOMPARE(rig.outline(),
             Expect::opening(path("image.bin"), QStringLiteral("57600")) + Expect::canceled(2));
    // The unit is told to reboot even though no contact had been reported.
    QTRY_COMPARE(rig.sim.rebootCount(), 1);

    // The cancel request is used up: the run after it goes through.
    rig.clearEvents();
    rig.download(path("image.bin"));
    QCOMPARE(rig.outline(), fullDownload(path("image.bin")));
}

void TestEngineControl::runAfterAFailedRun_data() {
    QTest::addColumn<UnitSimConfig>("failing");
    QTest::addColumn<QString>("last");
    UnitSimConfig c;
    c.failAtBlock = 2;
    QTest::newRow("transmitting error") << c << TransmittingError;
    // Resets the settings, so that each row has a single cause of failure.
    c = {};
    c.neverAnswer = true;
    QTest::newRow("no response") << c << "Timeout.";
    c = {};
    // The 256 blocks are counted from 0, so 255 is the last one. The image has been sent
    // completely by then, and the run must still count as failed.
    c.noAckAtBlock = 255;
    QTest::newRow("last acknowledge missing") << c << TransmittingError;
}

void TestEngineControl::runAfterAFailedRun() {
    QFETCH(UnitSimConfig, failing);
    QFETCH(QString, last);
    EngineRig rig(failing);
    QVERIFY(rig.ready());
    rig.download(path("image.bin"));
    QCOMPARE(rig.messages.last(), last);

    // The same engine and the same simulator go on with a unit that now behaves, so whatever the
    // failed run left in the engine would disturb the second one.
    rig.sim.setConfig(UnitSimConfig{});
    rig.clearEvents();
    rig.download(path("image.bin"));
    QCOMPARE(rig.outline(), fullDownload(path("image.bin")));
    // left() limits the comparison to the image's length, as the unit's memory may be larger.
    QCOMPARE(rig.sim.memory().left(image.size()), image);
    // The count has to start again at 0 of 256 and not go on from the block where the first run
    // failed.
    QCOMPARE(rig.progress.first(), qMakePair(0, 256));
}

// The identification of a refused run is not carried into the next one.
void TestEngineControl::identifiedAgainAfterARefusal() {
    const QString kind4 = path("kind4.bin");
    QVERIFY(ImageBuilder::writeFile(kind4, ImageBuilder::kind4Image(70000)));
    UnitSimConfig config;
    // With this identification the unit is refused for the image; with 0x49 below, the same file
    // is accepted.
    config.idByte = 0x22;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    rig.download(kind4);
    QCOMPARE(rig.messages.last(), QStringLiteral("The software is not compatible."));

    config.idByte = 0x49;
    rig.sim.setConfig(config);
    rig.clearEvents();
    rig.download(kind4);
    QCOMPARE(rig.messages.last(), QStringLiteral("Now rebooting the unit..."));
    // clearEvents() does not empty the simulator's list, so this counts both runs: one 0x0C
    // request each. A remembered identification would give 1.
    QCOMPARE(rig.requestsWithCode(0x0C).size(), 2);
}

void TestEngineControl::adapterPulled_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("atBlock");
    QTest::newRow("download") << 2 << 5;
    QTest::newRow("upload") << 1 << 5;
    // Progress 64 of 64: the line goes when the last block is counted, and the run must still end
    // as a failure and leave no file.
    QTest::newRow("upload, last block") << 1 << 64;
}

void TestEngineControl::adapterPulled() {
    QFETCH(int, method);
    QFETCH(int, atBlock);
    EngineRig rig;
    QVERIFY(rig.ready());
    EngineTimeouts timeouts = EngineRig::fastTimeouts();
    timeouts.tickMs = 1000; // only the lost line may end this run in time
    rig.engine.setTimeouts(timeouts);
    rig.onProgress = [&](int block) {
        if (block == atBlock)
            rig.sim.unplug();
    };
    const QString upload = path("pulled.bin");
    if (method == 1)
        rig.upload(upload, 64);
    else
        rig.download(path("image.bin"));
    QCOMPARE(rig.messages.mid(rig.messages.size() - 2), Expect::fail(TransmittingError));
    // The reason says plainly what happened to the device.
    QCOMPARE(rig.engine.lineLostReason(),
             QStringLiteral("COM1 (") + rig.sim.slavePath() +
                 QStringLiteral("): the device was unplugged or switched off."));
    QVERIFY(!rig.watchdogFired);
    QVERIFY(!rig.engine.isRunning());
    if (method == 1)
        QVERIFY(!QFileInfo::exists(upload));
}

// Asks for a download and an upload from inside a message handler. The calls must return without
// effect: the text that triggers them is told once, the messages are those of a single run, and
// the unit sees one 0x0A request.
void TestEngineControl::secondRunWhileRunningIsIgnored() {
    EngineRig rig;
    QVERIFY(rig.ready());
    int calls = 0;
    rig.onMessage = [&](const QString& text) {
        if (text == QLatin1String("Getting ready to start programming...")) {
            ++calls;
            rig.engine.Execute(2);
            rig.engine.Execute(1);
        }
    };
    rig.download(path("image.bin"));
    QCOMPARE(calls, 1);
    QCOMPARE(rig.outline(), fullDownload(path("image.bin")));
    QCOMPARE(rig.requestsWithCode(0x0A).size(), 1);
}

// A handler that runs its own event loop (a dialog, say) in the middle of a step: replies and
// ticks that come meanwhile must wait for the step to end.
void TestEngineControl::nestedEventLoopInAHandler() {
    EngineRig rig;
    QVERIFY(rig.ready());
    rig.onProgress = [&](int block) {
        if (block != 5)
            return;
        // For these 100 ms the events of the engine are handled in here, while the Progress signal
        // is still being raised. With ticks of 10 ms, about ten of them fall due.
        QEventLoop nested;
        QTimer::singleShot(100, &nested, &QEventLoop::quit);
        nested.exec();
    };
    rig.download(path("image.bin"));
    QCOMPARE(rig.outline(), fullDownload(path("image.bin")));
    QCOMPARE(rig.sim.memory().left(image.size()), image);
    const QList<QByteArray> blocks = rig.requestsWithCode(0x03);
    QCOMPARE(blocks.size(), 256);
    // The fourth byte of each request is the block number, which for 256 blocks fits into one
    // byte. Comparing it with the index proves that no block was skipped, repeated or sent out of
    // order.
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(quint8(blocks[i].at(3)), quint8(i));
}

void TestEngineControl::deleteLaterWhileRunning() {
    EngineRig rig;
    QVERIFY(rig.ready());
    // A separate engine is used because the rig's own is a plain member and must not be deleted.
    // The rig still provides the unit and the mapping of COM1.
    auto* engine = new SerialFlash;
    engine->setTimeouts(EngineRig::fastTimeouts());
    engine->setFileName(path("image.bin"));
    QPointer<SerialFlash> guard(engine);
    QStringList messages;
    connect(engine, &SerialFlash::Message, this, [&](const QString& text) { messages << text; });
    connect(engine, &SerialFlash::Progress, this, [&](qint16 block, qint16) {
        if (block == 5)
            engine->deleteLater();
    });
    engine->Execute(2);
    // Execute runs its wait inside this call, and the deletion asked for at block 5 must not be
    // carried out there: the run goes on to its end and the object is still alive.
    QVERIFY(guard);
    QCOMPARE(messages.last(), QStringLiteral("Now rebooting the unit..."));
    // The test does not return to an event loop here, so the pending deletion has to be delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
}

void TestEngineControl::ownerDeletedWhileRunning() {
    UnitSimConfig config;
    config.blockDelayMs = 1;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    auto* owner = new QObject;
    auto* engine = new SerialFlash(owner);
    engine->setTimeouts(EngineRig::fastTimeouts());
    engine->setFileName(path("owned.bin"));
    engine->setUploadBlock(64);
    QPointer<SerialFlash> guard(engine);
    // The deletion is put off to the next turn of the event loop, which is the one the run waits
    // in. The engine therefore dies between two steps and not while it is raising Progress.
    connect(engine, &SerialFlash::Progress, owner, [owner](qint16 block, qint16) {
        if (block == 5)
            QTimer::singleShot(0, [owner] { delete owner; });
    });
    // Execute has to return even though its own object was deleted during the call. After it,
    // owner and engine point to deleted objects, and only the guard may be asked.
    engine->Execute(1);
    QVERIFY(!guard);
    QVERIFY(!QFileInfo::exists(path("owned.bin")));
    // The engine's end must still send the unit its reboot, although no later step of the run
    // could do so.
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// The first tick takes 32766 to 32767, the largest qint16, and the second must leave it there.
// Wrapping round would give -32768, and a limit compared with that count would not be reached.
void TestEngineControl::timeoutTicksSaturate() {
    RunState state;
    state.SecTimeout = 32766;
    state.countTick();
    state.countTick();
    QCOMPARE(state.SecTimeout, qint16(32767));
}

namespace {
// A Qt message handler is a plain function and cannot capture anything, so the list and the
// earlier handler are passed to it through these two variables.
QStringList* traced = nullptr;
QtMessageHandler previousHandler = nullptr;

// Takes the lines of the program's own categories into the list and hands all others to the
// handler that was there before, so Qt Test still sees its warnings. The category may be null and
// is then read as empty.
void keepTrace(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QLatin1String category(context.category ? context.category : "");
    if (traced && category.startsWith(QLatin1String("kestrova.")))
        traced->append(category + QStringLiteral(": ") + text);
    else if (previousHandler)
        previousHandler(type, context, text);
}
} // namespace

// DebugEnabled (the window's Debug check box) turns the wire trace on, and off again.
void TestEngineControl::debugEnabledTracesTheRun() {
    EngineRig rig;
    QVERIFY(rig.ready());
    QStringList lines;
    traced = &lines;
    previousHandler = qInstallMessageHandler(keepTrace);
    rig.engine.setDebugEnabled(true);
    rig.upload(path("traced.bin"), 1);
    // A copy of its own: clearing the list for the second run does not touch it.
    const QStringList tracedRun = lines;
    rig.engine.setDebugEnabled(false);
    lines.clear();
    rig.upload(path("untraced.bin"), 1);
    // The handler goes first and the pointer after it, so no line can arrive for a list that is no
    // longer wanted. Both come before the checks, because a failing check returns at once and
    // would leave the handler writing to a dead local list.
    qInstallMessageHandler(previousHandler);
    traced = nullptr;

    QCOMPARE(rig.outcome, FlashOutcome::Success);
    const QString all = tracedRun.join(u'\n');
    // The upload was asked for at 57600 bps, but these first bytes are expected at 9600: the
    // request going out and, in the next check, the unit's answer coming in.
    QVERIFY2(all.contains(QLatin1String(" COM1 9600 bit/s > FF AA 00 61")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String(" COM1 9600 bit/s < FF AA 05 FA")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("kestrova.engine: ")), qPrintable(all));
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
}

void TestEngineControl::startReturnsAtOnce_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("cancel"); // cancel at the first progress event
    QTest::addColumn<UnitSimConfig>("config");
    QTest::newRow("download") << int(SerialFlash::Download) << QStringLiteral("image.bin") << false
                              << UnitSimConfig{};
    // Even a refusal that needs no port must come after start() has returned, so this row too
    // expects startReturnedAtOnce.
    QTest::newRow("missing file") << int(SerialFlash::Download) << QStringLiteral("missing.bin")
                                  << false << UnitSimConfig{};
    QTest::newRow("upload") << int(SerialFlash::Upload) << QStringLiteral("up.bin") << false
                            << UnitSimConfig{};
    QTest::newRow("cancel") << int(SerialFlash::Download) << QStringLiteral("image.bin") << true
                            << UnitSimConfig{};
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QTest::newRow("no response") << int(SerialFlash::Download) << QStringLiteral("image.bin")
                                 << false << silent;
    UnitSimConfig failing;
    failing.failAtBlock = 3;
    QTest::newRow("failed block") << int(SerialFlash::Download) << QStringLiteral("image.bin")
                                  << false << failing;
}

// start() runs the same run as Execute, without waiting for it: the same messages, the same
// outcome, RunFinished once, from the event loop, after the last message.
void TestEngineControl::startReturnsAtOnce() {
    QFETCH(int, method);
    QFETCH(QString, file);
    QFETCH(bool, cancel);
    QFETCH(UnitSimConfig, config);
    const QString filePath = dir.filePath(file);
    // Runs the same steps on whichever rig it is given, so that the two ways of starting differ
    // only in useStart.
    const auto runOn = [&](EngineRig& rig) {
        if (cancel)
            rig.onProgress = [&rig](int) { rig.engine.Execute(SerialFlash::CancelRequest); };
        if (method == SerialFlash::Upload)
            rig.upload(filePath, 4);
        else
            rig.download(filePath);
        // Removes the uploaded file, so that the second rig finds the target missing just as the
        // first did. In the other rows there is nothing to remove.
        QFile::remove(path("up.bin"));
    };
    QStringList expected;
    FlashOutcome expectedOutcome = FlashOutcome::NotReached;
    {
        // Runs through Execute to get the expected messages and outcome. The block ends its life
        // before the second rig is built, so the two never share COM1.
        EngineRig reference(config);
        QVERIFY(reference.ready());
        runOn(reference);
        expected = reference.outline();
        expectedOutcome = reference.outcome;
    }
    EngineRig rig(config);
    QVERIFY(rig.ready());
    rig.useStart = true;
    qsizetype messagesAtFinish = -1;
    // Notes how many messages there were when the run reported its end. QVERIFY in here leaves
    // only the lambda, but still marks the test as failed.
    connect(&rig.engine, &SerialFlash::RunFinished, this, [&] {
        messagesAtFinish = rig.messages.size();
        QVERIFY(!rig.engine.isRunning());
    });
    runOn(rig);
    QVERIFY(rig.startReturnedAtOnce);
    QVERIFY(!rig.watchdogFired);
    QCOMPARE(rig.outline(), expected);
    QCOMPARE(rig.outcome, expectedOutcome);
    // Equal counts prove that no message followed RunFinished; the -1 set at first would show that
    // the signal never came.
    QCOMPARE(messagesAtFinish, rig.messages.size());
}

// Makes a QCoreApplication without a window system, which is enough for the timers and event loops
// used here. The moc file is included after it because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestEngineControl)
#include "tst_enginecontrol.moc"
