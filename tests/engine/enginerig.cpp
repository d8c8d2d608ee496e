// SPDX-License-Identifier: MIT
#include "enginerig.h"

#include "fixtures/portmaptext.h"
#include "platform/apppaths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int WatchdogMs = 30000; // a run that hangs is cancelled instead of blocking the suite

// Both ends are anchored, so a text with anything before or after the clock does not match. Hours
// run from 01 to 12 and need AM or PM; the date is tested for its form only.
const QRegularExpression clockPattern(QStringLiteral(
    "^(Start|Finish) time: (Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), "
    "(0[1-9]|1[0-2])/[0-3][0-9]/20[0-9][0-9], (0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] (AM|PM)\\.$"));
// Minutes and seconds are two digits each and stop at 59, so the longest time that matches is
// 59:59.
const QRegularExpression elapsedPattern(QStringLiteral("^Elapsed time: [0-5][0-9]:[0-5][0-9]\\.$"));
} // namespace

// The simulated unit has to start first, because its slave path exists only then and is what COM1
// is mapped to. If it fails, the mapping is not tried and the rig is still built; each test has to
// ask ready() before it runs anything.
EngineRig::EngineRig(const UnitSimConfig& config, QObject* parent)
    : QObject(parent)
    , sim(config) {
    QString error;
    started = sim.start(&error) && mapCom1(sim.slavePath());
    if (!started)
        qWarning("simulated unit: %s", qPrintable(error));
    engine.setTimeouts(fastTimeouts());
    engine.setCommPort(1);
    // The text is stored before the hook is called, so a hook already finds its own event in the
    // list. The hook is looked up at each event, which lets a test set or change it after the rig
    // is built.
    connect(&engine, &SerialFlash::Message, this, [this](const QString& text) {
        messages << text;
        if (onMessage)
            onMessage(text);
    });
    connect(&engine, &SerialFlash::Progress, this, [this](qint16 block, qint16 total) {
        progress << qMakePair(int(block), int(total));
        if (onProgress)
            onProgress(block);
    });
    connect(&engine, &SerialFlash::Timing, this, [this](const QString& text) {
        timings << text;
        if (onTiming)
            onTiming(text);
    });
}

EngineTimeouts EngineRig::fastTimeouts() {
    EngineTimeouts t;
    t.pollPauseMs = 20;
    t.unitWaitSeconds = 1;
    t.tickMs = 10;
    t.timingMs = 50;
    return t;
}

bool EngineRig::mapCom1(const QString& device) {
    return writePortMapFile(AppPaths::iniFilePath(), {{1, device}});
}

void EngineRig::download(const QString& path, const QString& baud) {
    engine.setFileName(path);
    engine.setBaudRate(baud);
    run(2);
}

// The block count is narrowed to qint16, so it must not exceed 32767.
void EngineRig::upload(const QString& path, int blocks, const QString& baud) {
    engine.setFileName(path);
    engine.setBaudRate(baud);
    engine.setUploadBlock(qint16(blocks));
    run(1);
}

// Carries one run to its end, through Execute or through start() and a local event loop, then
// compares what RunFinished carried with outcome() and with the texts. A QVERIFY2 that fails here
// leaves only this method: the test is marked as failed, but its caller goes on.
void EngineRig::run(int method) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The cancel goes through the engine's normal request, so it relies on the engine handling
    // events while it waits. The timer is local and dies with this call, so it cannot reach into a
    // later run.
    connect(&watchdog, &QTimer::timeout, this, [this] {
        watchdogFired = true;
        engine.Execute(3);
    });
    watchdog.start(WatchdogMs);
    // Messages of earlier runs stay in the list until clearEvents(), so only those from this index
    // on are judged below.
    const qsizetype first = messages.size();
    QList<FlashOutcome> finished;
    const QMetaObject::Connection connection =
        connect(&engine, &SerialFlash::RunFinished, this, [&](FlashOutcome o) { finished << o; });
    if (useStart) {
        QEventLoop waiting;
        // Connected before start(), so that an end raised early is not missed.
        const QMetaObject::Connection quit =
            connect(&engine, &SerialFlash::RunFinished, &waiting, &QEventLoop::quit);
        engine.start(method);
        // The loop is entered only while the run is still going. Had RunFinished already come,
        // nothing would be left to quit the loop and exec() would not return.
        startReturnedAtOnce = engine.isRunning() && finished.isEmpty();
        if (startReturnedAtOnce)
            waiting.exec();
        disconnect(quit);
        // A second RunFinished would come from a later turn of the event loop.
        QCoreApplication::processEvents();
    } else {
        engine.Execute(method);
    }
    // The lambda holds a reference to the local list, so it must be cut off before this method
    // returns.
    disconnect(connection);
    outcome = engine.outcome();
    // Every run tells its end twice, as texts and as a value: the two must agree.
    QVERIFY2(finished == QList<FlashOutcome>{outcome}, "RunFinished carries the outcome once");
    // One text can stand for two outcomes, so the real one only has to be among those returned.
    const QList<FlashOutcome> told = outcomesOfTexts(messages.mid(first));
    QVERIFY2(told.contains(outcome), qPrintable(QStringLiteral("outcome %1 for the texts: %2")
                                                    .arg(int(outcome))
                                                    .arg(messages.mid(first).join(u'|'))));
}

// The ends that a run's texts stand for, by the rules an operator reads them with: a file
// check error, then a cancel, then the failures, then success; a run that opened the port
// and told none of them failed.
QList<FlashOutcome> EngineRig::outcomesOfTexts(const QStringList& texts) {
    // Compares whole texts, not parts of them; only the "Error: " and "Opening " tests look at the
    // beginning.
    const auto has = [&](const char* text) { return texts.contains(QLatin1String(text)); };
    for (const QString& text : texts)
        if (text.startsWith(QLatin1String("Error: ")))
            return {FlashOutcome::NotReached};
    if (has("Uploading was canceled.") || has("Programming was canceled."))
        return {FlashOutcome::Cancelled};
    if (has("No response from the unit."))
        return {FlashOutcome::NoResponse};
    // A transfer that fails and one that times out are told with the same words, so both are
    // possible.
    if (has("Transmitting error."))
        return {FlashOutcome::TransmitError, FlashOutcome::TimedOut};
    if (has("The software is not compatible."))
        return {FlashOutcome::NotCompatible};
    if (has("Uploading was completed successfully.") ||
        has("Programming was completed successfully."))
        return {FlashOutcome::Success};
    // Reached when no known end was told. A port that could not be opened leaves only its error
    // text, without "Opening ", and so counts as NotReached.
    const bool opened = std::any_of(texts.cbegin(), texts.cend(), [](const QString& t) {
        return t.startsWith(QLatin1String("Opening "));
    });
    return {opened ? FlashOutcome::TransmitError : FlashOutcome::NotReached};
}

// Clears the recorded events only. The hooks, watchdogFired and the requests kept by the simulator
// stay, so counts taken from those span several runs.
void EngineRig::clearEvents() {
    messages.clear();
    timings.clear();
    progress.clear();
}

QStringList EngineRig::outline() const {
    QStringList out;
    for (const QString& text : messages) {
        // Only a well-formed clock text is replaced: "Start time: " with its date becomes "Start
        // time: *". A malformed one is passed on as it is and makes the comparison with the
        // expected list fail.
        if (clockPattern.match(text).hasMatch())
            out << text.section(QLatin1Char(':'), 0, 0) + QStringLiteral(": *");
        else if (elapsedPattern.match(text).hasMatch())
            out << QStringLiteral("Elapsed time: *");
        else
            out << text;
    }
    return out;
}

QList<QByteArray> EngineRig::requestsWithCode(int code) const {
    QList<QByteArray> out;
    for (const QByteArray& request : sim.requests()) {
        // The size test comes first because at() must not be called beyond the end. The casts are
        // needed where char is signed: 0xAA would otherwise read as -86 and never match.
        if (request.size() > 2 && quint8(request.at(1)) == 0xAA && quint8(request.at(2)) == code)
            out << request;
    }
    return out;
}

QList<int> EngineRig::progressBlocks() const {
    QList<int> out;
    for (const auto& p : progress)
        out << p.first;
    return out;
}

namespace Expect {

QStringList opening(const QString& path, const QString& baud) {
    return {QStringLiteral("Opening ") + path + QStringLiteral("..."), QStringLiteral(" "),
            QStringLiteral("Selected baud rate: ") + baud + QStringLiteral("bps."),
            QStringLiteral("Waiting for response from the unit on COM1...")};
}

// The start time is already the placeholder, so lists built from this must be compared with
// outline(), not with the raw messages.
QStringList contact(int method, const QString& speed) {
    return {QStringLiteral("Contact established at ") + speed + QStringLiteral("bps."),
            QStringLiteral(" "), QStringLiteral("Start time: *"),
            method == 1 ? QStringLiteral("Getting ready to upload data...")
                        : QStringLiteral("Getting ready to start programming...")};
}

QStringList success(int method) {
    return {QStringLiteral(" "),
            method == 1 ? QStringLiteral("Uploading was completed successfully.")
                        : QStringLiteral("Programming was completed successfully."),
            QStringLiteral(" "),
            QStringLiteral("Finish time: *"),
            QStringLiteral("Elapsed time: *"),
            QStringLiteral(" "),
            QStringLiteral("Now rebooting the unit...")};
}

QStringList fail(const QString& text) {
    return {QStringLiteral(" "), text};
}

QStringList canceled(int method) {
    return {QStringLiteral(" "), method == 1 ? QStringLiteral("Uploading was canceled.")
                                             : QStringLiteral("Programming was canceled.")};
}

} // namespace Expect
