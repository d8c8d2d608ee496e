// SPDX-License-Identifier: MIT
#include "flashcli/multirun.h"

#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "flashcli/exitstatus.h"
#include "flashcli/flashrun.h"
#include "flashcli/multioutput.h"
#include "flashcli/portargument.h"
#include "flashcli/runrecord.h"
#include "imageinfo/verification.h"
#include "platform/apppaths.h"
#include "platform/cancelsignal.h"
#include "platform/portmap.h"
#include "platform/wiretrace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <memory>
#include <vector>

#include <unistd.h>

namespace MultiRun {

namespace {

// Runs one flash operation on several ports at once inside a single event loop and reduces the
// results to one exit status. run() builds a Runner, whose constructor gives each port a COM
// number and a Unit and wires the engine's signals to the shared output. exec() starts the engines
// and blocks; from then on signals carry a unit from programmed(), through startVerify() and
// verified() when a read-back is wanted, to done(). The phase tells the RunFinished handler whose
// end it sees, and m_running counts the units under way, so the last done() quits the loop.
enum class Phase { Programming, Verifying, Done };

// One unit: its engine, what the window would show of its run, and where it stands.
struct Unit {
    Unit(const FlashRequest& request, const QString& file)
        : record(request.command, file) {}

    QString label; // "COM3"
    QString device;
    RunRecord record; // declared before the engine: it follows the engine while it lives
    SerialFlash engine;
    QString lastText; // the last non-blank message of the current engine run
    Phase phase = Phase::Programming;
    int status = ExitStatus::Success;
    QString outcome; // the text that tells the unit's outcome
    // Null until startVerify(). It is declared after the engine it works on, so it is destroyed
    // before that engine.
    std::unique_ptr<Verification::Run> verification;
    QElapsedTimer clock;
};

class Runner {
public:
    explicit Runner(const FlashRequest& request);
    int exec();

private:
    void connectUnit(int index);
    void programmed(int index, FlashOutcome outcome);
    void startVerify(Unit& unit, int index);
    void verified(int index, const Verification::Result& result);
    void done(Unit& unit, int index, int status, const QString& outcome);
    void cancelAll();
    void summary();

    // A reference, so the request must outlive the runner.
    const FlashRequest& m_request;
    const QString m_file;
    const bool m_download;
    // Held by pointer: a Unit contains an engine, a QObject that cannot be moved, and the signal
    // handlers keep references to the Unit itself.
    std::vector<std::unique_ptr<Unit>> m_units;
    std::unique_ptr<MultiOutput> m_output;
    CancelSignal m_cancel;
    bool m_cancelled = false;
    int m_running = 0;
    QEventLoop m_loop;
};

Runner::Runner(const FlashRequest& request)
    : m_request(request)
    , m_file(QFileInfo(request.file).absoluteFilePath())
    , m_download(request.command == FlashRequest::Command::Download) {
    // A device path never gets a number that another port of the command line names.
    QList<int> named;
    // The numbers are collected in a pass of their own because a device path may come before the
    // number it must avoid. With "/dev/ttyUSB0" and then "COM1", and no number in use yet, the
    // device gets 2 and not 1.
    for (const QString& text : request.ports) {
        const PortArgument port = PortArguments::parse(text);
        if (port.device.isEmpty())
            named.append(port.number);
    }
    QStringList labels;
    for (const QString& text : request.ports) {
        auto unit = std::make_unique<Unit>(request, m_file);
        // assign() must come before devicePath(): for a device without a number it registers the
        // mapping that devicePath() then looks up.
        const int number = PortArguments::assign(PortArguments::parse(text), named);
        unit->label = QStringLiteral("COM") + QString::number(number);
        unit->device = PortMap::devicePath(number);
        unit->engine.setTimeouts(FlashRun::timeoutsFromEnvironment());
        unit->engine.setCommPort(quint8(number));
        unit->engine.setBaudRate(request.baud);
        labels << unit->label;
        m_units.push_back(std::move(unit));
    }
    const MultiOutput::Mode mode =
        request.events ? MultiOutput::Mode::Events : MultiOutput::Mode::Plain;
    m_output = std::make_unique<MultiOutput>(mode, labels, ::isatty(STDERR_FILENO) == 1);
    QObject::connect(&m_cancel, &CancelSignal::cancelRequested, [this] { cancelAll(); });
    for (int i = 0; i < int(m_units.size()); ++i)
        connectUnit(i);
}

void Runner::connectUnit(int index) {
    Unit& unit = *m_units[size_t(index)];
    // The record listens to the engine directly. Texts the runner itself sends to m_output do not
    // reach it this way, so the record's verify methods add their own lines to the display text.
    unit.record.follow(unit.engine);
    QObject::connect(&unit.engine, &SerialFlash::Message, &unit.engine,
                     [this, &unit, index](const QString& text) {
                         // Blank messages are still put out, but they must not replace the text
                         // that may later explain a failed read-back.
                         if (!text.trimmed().isEmpty())
                             unit.lastText = text;
                         m_output->message(index, text);
                     });
    QObject::connect(
        &unit.engine, &SerialFlash::Progress, &unit.engine,
        [this, index](qint16 block, qint16 total) { m_output->progress(index, block, total); });
    QObject::connect(&unit.engine, &SerialFlash::Timing, &unit.engine,
                     [this, index](const QString& text) { m_output->timing(index, text); });
    QObject::connect(&unit.engine, &SerialFlash::RunFinished, &unit.engine,
                     [this, &unit, index](FlashOutcome outcome) {
                         // The read-back's end belongs to the verification, which says so.
                         if (unit.phase == Phase::Programming)
                             programmed(index, outcome);
                     });
}

int Runner::exec() {
    // Every unit starts in the same turn of the event loop; none waits for another.
    for (int i = 0; i < int(m_units.size()); ++i) {
        Unit& unit = *m_units[size_t(i)];
        m_output->device(i, unit.device);
        unit.clock.start();
        unit.engine.setFileName(m_file);
        if (!m_download)
            unit.engine.setUploadBlock(qint16(m_request.blocks));
        unit.engine.start(m_download ? SerialFlash::Download : SerialFlash::Upload);
        ++m_running;
    }
    // The count is zero when there are no ports, and also when each start() reported its end
    // before returning: with one unit, done() takes the count to -1 and the increment brings it
    // back to 0. Entering the loop then would block for good, as no later done() would quit it.
    if (m_running > 0)
        m_loop.exec();
    m_output->finish();
    summary();
    // The order of the ports decides, not the order in time: if the second and third units fail,
    // the second one's status is returned even when the third failed first.
    for (const auto& unit : m_units) {
        if (unit->status != ExitStatus::Success)
            return unit->status;
    }
    return ExitStatus::Success;
}

void Runner::programmed(int index, FlashOutcome outcome) {
    Unit& unit = *m_units[size_t(index)];
    const int status = ExitStatus::fromOutcome(outcome);
    // An upload, a download without verify and a failed run end here; a read-back follows only a
    // successful download.
    if (!m_download || !m_request.verify || status != ExitStatus::Success) {
        done(unit, index, status, unit.record.statusText());
        return;
    }
    if (m_cancelled) {
        // Canceled before its read-back could start: nothing was verified.
        unit.record.beginVerify();
        // The order matters: beginVerify() clears the canceled flag, and endVerify() reads it to
        // set the result for the log.
        unit.record.verifyCanceled();
        unit.record.endVerify();
        m_output->message(index, Verification::CanceledText);
        done(unit, index, ExitStatus::Cancelled, Verification::CanceledText);
        return;
    }
    startVerify(unit, index);
}

void Runner::startVerify(Unit& unit, int index) {
    // Set before the read-back starts, because that run uses the same engine and its RunFinished
    // must not enter programmed() a second time.
    unit.phase = Phase::Verifying;
    unit.record.beginVerify();
    // Drops the programming run's last message, so that a failed read-back is explained by its own
    // text or by none.
    unit.lastText.clear();
    m_output->message(index, QStringLiteral(" "));
    m_output->message(index, Verification::PowerCycleText);
    // A file of its own for every unit, named so that the clean-up at a later start knows it
    // for this process's leftover.
    const QString readBack = AppPaths::temporaryPathFor(
        AppPaths::programFolder() + QStringLiteral("/Verify-%1.tmp").arg(unit.label));
    unit.verification = std::make_unique<Verification::Run>(unit.engine, m_file, readBack);
    QObject::connect(
        unit.verification.get(), &Verification::Run::finished, &unit.engine,
        [this, index](const Verification::Result& result) { verified(index, result); });
    unit.verification->start();
}

// The read-back is over and, when it succeeded, compared with the image.
void Runner::verified(int index, const Verification::Result& result) {
    Unit& unit = *m_units[size_t(index)];
    // Without a comparison the read-back's own outcome decides the status, and the engine's last
    // message is the explanation. A cancel gets the fixed text instead, whatever the engine said
    // last.
    if (!result.compared) {
        QString outcome = unit.lastText;
        if (result.readBack == FlashOutcome::Cancelled) {
            unit.record.verifyCanceled();
            m_output->message(index, Verification::CanceledText);
            outcome = Verification::CanceledText;
        }
        // The record must be closed before done(), which may write the log from it.
        unit.record.endVerify();
        done(unit, index, ExitStatus::fromOutcome(result.readBack), outcome);
        return;
    }
    unit.record.verifyCompared(result.text);
    unit.record.endVerify();
    m_output->message(index, result.text);
    // A completed comparison that finds a difference is a failure of its own kind, distinct from a
    // read-back that did not complete.
    done(unit, index, result.verified ? ExitStatus::Success : ExitStatus::VerifyFailed,
         result.text);
}

// The single exit for a unit, to be called once for each one started: a second call would take
// m_running down again and could end the loop while another unit is still working.
void Runner::done(Unit& unit, int index, int status, const QString& outcome) {
    unit.phase = Phase::Done;
    unit.status = status;
    unit.outcome = outcome;
    m_output->result(index, status, outcome);
    if (m_request.log)
        unit.record.writeLog(unit.label);
    if (--m_running == 0)
        m_loop.quit();
}

void Runner::cancelAll() {
    // Set before the engines are told, so that a download which still ends with success finds it
    // in programmed() and does not go on to its read-back.
    m_cancelled = true;
    for (const auto& unit : m_units) {
        // An idle engine gets no request; its unit has either finished or is stopped by the flag
        // above.
        if (unit->engine.isRunning())
            unit->engine.Execute(SerialFlash::CancelRequest);
    }
}

void Runner::summary() {
    int succeeded = 0;
    m_output->summaryLine(QStringLiteral("Summary:"));
    for (const auto& unit : m_units) {
        const QString time = FlashMessages::elapsedText(unit->clock.elapsed());
        if (unit->status == ExitStatus::Success) {
            ++succeeded;
            // The two-argument arg() fills both places in one pass, so a "%1" inside the time text
            // is not taken for a placeholder and replaced by the outcome.
            m_output->summaryLine(
                QStringLiteral("  %1 succeeded, %2: %3").arg(unit->label, time, unit->outcome));
        } else {
            m_output->summaryLine(QStringLiteral("  %1 failed with status %2, %3: %4")
                                      .arg(unit->label)
                                      .arg(unit->status)
                                      .arg(time, unit->outcome));
        }
    }
    m_output->summaryLine(
        QStringLiteral("%1 of %2 units succeeded.").arg(succeeded).arg(m_units.size()));
}

} // namespace

// Blocks until the last unit is done and needs a Qt application object for its event loop. Tracing
// is switched on before the engines exist and is not switched off again on return.
int run(const FlashRequest& request) {
    if (request.trace)
        WireTrace::setEnabled(true);
    Runner runner(request);
    return runner.exec();
}

} // namespace MultiRun
