// SPDX-License-Identifier: MIT
#include "mainwindow/windowrecord.h"

#include "flashcli/exitstatus.h"
#include "platform/gui/userdialogs.h"
#include "record/recordsettings.h"
#include "record/runrecorder.h"
#include "runner/runrecord.h"
#include "runner/unitrun.h"

#include <QWidget>

#include <optional>

namespace {

const QString NoticeTitle = QStringLiteral("Production Record");

} // namespace

WindowRecord::WindowRecord(const QString& program, QWidget* window)
    : QObject(window)
    , m_program(program)
    , m_window(window) {}

WindowRecord::~WindowRecord() {
    shutDown();
}

RunRecorder& WindowRecord::beginRun() {
    m_running = true;
    const RecordStoreOptions options = RecordSettings::storeOptions();
    const bool same = m_recorder && m_enabled == options.enabled && m_url == options.forwardUrl;
    if (!same) {
        // Nothing of the last run waits any more: its rows were answered before it ended.
        shutDown();
        m_running = true;
        m_enabled = options.enabled;
        m_url = options.forwardUrl;
        RunRecorder::Options recorder;
        recorder.program = m_program;
        recorder.store = options;
        recorder.exitStatus = [](const UnitOutcome& outcome) {
            return int(ExitStatus::of(outcome));
        };
        m_recorder = new RunRecorder(recorder, this);
        connect(m_recorder, &RunRecorder::warning, this, &WindowRecord::warn);
    }
    m_recorder->beginBatch();
    return *m_recorder;
}

void WindowRecord::attach(Batch& batch) {
    if (m_recorder)
        m_recorder->attach(batch);
}

void WindowRecord::follow(UnitRun* run) {
    m_run = run;
    connect(run, &UnitRun::phaseChanged, this, [this](UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Running)
            m_answeredAt = QDateTime();
    });
    connect(run, &UnitRun::unitAnswered, this, [this] {
        // The first answer of the run; a read-back waits for the unit again.
        if (m_run && m_run->phase() == UnitRun::Phase::Running && !m_answeredAt.isValid())
            m_answeredAt = QDateTime::currentDateTimeUtc();
    });
}

void WindowRecord::keepUnit(const UnitResult& result, std::function<void()> show) {
    if (!m_recorder || !m_run) {
        show();
        return;
    }
    std::optional<UnitRecord> row;
    if (result.answered) {
        const RunRecord* record = m_run->record();
        row = m_recorder->rowOf(m_run->plan(), m_run->port(), 1, result,
                                record ? record->verifyResult() : QString(), m_answeredAt);
    }
    // A window that goes meanwhile hears nothing more.
    m_recorder->keep(row, [window = QPointer<QWidget>(m_window), show = std::move(show)] {
        if (window)
            show();
    });
}

void WindowRecord::runEnded() {
    m_running = false;
    const QStringList held = std::exchange(m_held, {});
    for (const QString& text : held)
        warn(text);
}

void WindowRecord::shutDown() {
    m_running = false;
    m_held.clear();
    if (!m_recorder)
        return;
    m_recorder->shutdown();
    delete m_recorder;
    m_recorder = nullptr;
}

void WindowRecord::warn(const QString& text) {
    if (m_running) {
        m_held << text;
        return;
    }
    UserDialogs::current().notify(m_window, QMessageBox::Warning, NoticeTitle, text);
}
