// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class Batch;
class QWidget;
class RunRecorder;
class UnitRun;
struct UnitResult;

// What a window keeps of its units in the production record (see RunRecorder), and how it
// shows the record's warnings: each once, in a box that holds up neither the run nor the
// window, after the run that met it. The record's settings are read again as each run begins;
// nothing of the record is made before the first run.
class WindowRecord : public QObject {
    Q_OBJECT

public:
    // `program`: "kestrova"; the boxes belong to `window`, which owns this object.
    WindowRecord(const QString& program, QWidget* window);
    ~WindowRecord() override;

    // A run of the window begins: the settings are read again and the run gets a batch id of
    // its own. The recorder stays the window's until the next run or shutDown().
    RunRecorder& beginRun();
    // The batch's units are shown once their rows are committed (RunRecorder::attach), with
    // the recorder of beginRun().
    void attach(Batch& batch);
    // Follows the window's own unit, for the moment its unit first answers in each run.
    void follow(UnitRun* run);
    // Keeps the row of the followed unit's run (when its unit answered) and calls `show` once
    // it is committed or could not be; at once when there is no row to wait for.
    void keepUnit(const UnitResult& result, std::function<void()> show);
    // The run is over: the warnings that came during it are shown now.
    void runEnded();
    // The window closes: the record's threads end (at most half a second).
    void shutDown();

private:
    void warn(const QString& text);

    QString m_program;
    QWidget* m_window;
    RunRecorder* m_recorder = nullptr;
    bool m_enabled = false; // the settings m_recorder was made with
    QString m_url;
    QPointer<UnitRun> m_run;
    QDateTime m_answeredAt;
    bool m_running = false;
    QStringList m_held; // warnings that came during a run
};
