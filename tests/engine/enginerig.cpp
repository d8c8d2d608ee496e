#include "enginerig.h"

#include "platform/apppaths.h"
#include "platform/inifile.h"

#include <QRegularExpression>
#include <QTimer>

namespace {
constexpr int WatchdogMs = 30000; // a run that hangs is cancelled instead of blocking the suite

const QRegularExpression clockPattern(QStringLiteral(
    "^(Start|Finish) time: (Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), "
    "(0[1-9]|1[0-2])/[0-3][0-9]/20[0-9][0-9], (0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] (AM|PM)\\.$"));
const QRegularExpression elapsedPattern(QStringLiteral("^Elapsed time: [0-5][0-9]:[0-5][0-9]\\.$"));
} // namespace

EngineRig::EngineRig(const UnitSimConfig& config, QObject* parent)
    : QObject(parent)
    , sim(config) {
    QString error;
    started = sim.start(&error) && mapCom1(sim.slavePath());
    if (!started)
        qWarning("simulated unit: %s", qPrintable(error));
    engine.setTimeouts(fastTimeouts());
    engine.setCommPort(1);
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
    const QString ini = AppPaths::iniFilePath();
    return IniFile::write(ini, QStringLiteral("PortMap"), QStringLiteral("Auto"),
                          QStringLiteral("No")) &&
           IniFile::write(ini, QStringLiteral("PortMap"), QStringLiteral("COM1"), device);
}

void EngineRig::download(const QString& path, const QString& baud) {
    engine.setFileName(path);
    engine.setBaudRate(baud);
    run(2);
}

void EngineRig::upload(const QString& path, int blocks, const QString& baud) {
    engine.setFileName(path);
    engine.setBaudRate(baud);
    engine.setUploadBlock(qint16(blocks));
    run(1);
}

void EngineRig::run(int method) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this] {
        watchdogFired = true;
        engine.Execute(3);
    });
    watchdog.start(WatchdogMs);
    engine.Execute(method);
}

void EngineRig::clearEvents() {
    messages.clear();
    timings.clear();
    progress.clear();
}

QStringList EngineRig::outline() const {
    QStringList out;
    for (const QString& text : messages) {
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
