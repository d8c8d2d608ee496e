// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"
#include "platform/gui/desktopnotifier.h"
#include "runner/batchport.h"
#include "runner/runplan.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class BatchHead;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class Batch;
class QPushButton;
class UnitRowModel;
class UnitRowsView;
class WindowRecord;

// The Program Several Units window: one image, one speed and Verify for every ticked port,
// programmed all at once by a batch of units, with a row per port. The rows are the ports the
// COM port discovery finds and the network ports of the port map; more network ports can be
// added. The choices, the window's size and its column widths are kept in the settings file.
//
// With "Keep programming new units" ticked, every ticked port becomes a station port: it
// programs each unit that answers, then waits for the next, until Stop (the units being
// programmed finish) or Cancel (they are cancelled at once).
//
// Above the rows, the batch's head tells how far the whole batch has come and, at its end, its
// outcome in large type (see BatchHead); a run's end is also sent to the desktop as a
// notification, and the launcher entry shows the batch's progress. The results of the units
// can be copied as a table or exported as CSV, and each row's detail (its whole state and, for
// a station port, its units) shown below the rows.
//
// Closing the window during a run asks first: cancel every unit and close once all have
// stopped (each has sent its reboot request and written its log entry), or keep them running.
// While a unit is in a programming transfer the window refuses to close and says why and when
// it will be able to. Every such question is modal to its window only: the units' runs go on
// while it waits.
class frmBench : public QWidget {
    Q_OBJECT

public:
    // The window's title.
    static const QString Title;

    explicit frmBench(QWidget* parent = nullptr);
    ~frmBench() override;

    // Lists the ports and takes the remembered choices, size and column widths. Once, before
    // the window is shown.
    void load();

    // The engine's time limits for every unit (tests shorten them).
    void setTimeouts(const EngineTimeouts& timeouts) { m_timeouts = timeouts; }
    // The main window runs a unit of its own: Start waits until it is done.
    void setMainBusy(bool busy);
    // With "Keep programming new units", each port stops after this many units; 0 (the
    // default) never.
    void setStationUnitLimit(int units) { m_stationUnitLimit = units; }
    // The pauses of a station port (tests shorten them).
    void setStationTimings(const StationTimings& timings) { m_stationTimings = timings; }

    UnitRowModel* rows() const { return m_model; }
    UnitRowsView* rowsView() const { return m_view; }
    bool isRunning() const { return m_running; }
    // A unit is in a programming transfer: the window and the program refuse to close.
    bool isProgramming() const { return m_programming; }
    // A close waits for the run's units to stop.
    bool isClosing() const { return m_closeAfterRun; }
    // The line below the rows: "3 of 4 units succeeded." after a run, or why a run did not
    // start.
    QString resultText() const;
    BatchHead* batchHead() const { return m_head; }
    QPlainTextEdit* detailView() const { return txtDetail; }
    // What the main window's status line says while the window runs: "Programming 4 units in
    // the bench window." ("Programming units on 4 ports in the bench window." as a station).
    QString runningText() const;
    // The results of the last run as tab-separated text with a header line (see ResultTable);
    // only the header before a run.
    QString resultsText() const;
    // Writes them to `path` as CSV, through a temporary file that replaces it only once whole;
    // false with the file system's reason otherwise.
    bool exportResults(const QString& path, QString* error) const;

    // Who asks to close during a run: this window, or the program (its main window).
    enum class Closer { Window, Program };
    // Asks `parent`'s user what to do about the run before a close: while a unit is in its
    // programming transfer, says that the close must wait and until when; otherwise asks
    // whether to cancel the units (then `cancelAndClose` runs) or keep them. Returns at once:
    // the box is modal to `parent`'s window only. Nothing happens while no run goes on.
    void askAboutRun(QWidget* parent, Closer closer, const std::function<void()>& cancelAndClose);

    void cmdStart_Click();
    void cmdStop_Click();
    void cmdCancel_Click();
    void cmdBrowse_Click();
    void cmdAddPort_Click();
    void cmdSelectAll_Click();
    void cmdSelectNone_Click();
    void cmdCopyResults_Click();
    void cmdExportResults_Click();

    // Cancels every unit, hides the window and closes it once they have all stopped. Nothing
    // happens while a unit is in a programming transfer, nor when no run is going on.
    void closeAfterRun();
    // Shows the window again, giving up a close that waits for the run's end.
    void reopen();

Q_SIGNALS:
    void runningChanged(bool running);
    void programmingChanged(bool programming);
    // The image was added to the recent files.
    void recentFilesChanged();
    // The window closed (its settings are written).
    void closed();

protected:
    // Why the window asks for the operator's attention.
    enum class Attention {
        RunEnded,   // a run ended while the window was not the active one
        PowerCycle, // a unit (one more) waits to be switched off and on
    };
    // Asks the desktop to draw the operator's attention to the window.
    virtual void askForAttention(Attention why);
    // Sends a desktop notification; the launcher entry's progress (see DesktopNotifier).
    virtual void notifyDesktop(const QString& summary, const QString& body,
                               DesktopNotifier::Urgency urgency);
    virtual void showLauncherProgress(double fraction, bool visible);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setTabChain();
    void listPorts(const QStringList& rememberedPorts);
    void loadSettings();
    void saveSettings();
    void loadRecentFiles();
    void addRecentFile(const QString& path);
    QString imagePath() const;
    void showSummary();
    void runFinished();
    void linesClosed();
    void dropBatch();
    void setRunning(bool running);
    void transfersChanged();
    void updateControls();
    // Copy and export, once any unit is done.
    void updateResultControls();
    void setResult(const QString& text);
    void refuse(const QString& text);
    void refreshHead();
    void showDetail();
    void powerCyclesChanged();
    DesktopNotifier& notifier();

    UnitRowModel* m_model;
    UnitRowsView* m_view;
    std::unique_ptr<Batch> m_batch;
    // The production record of the window's units.
    WindowRecord* m_record;
    EngineTimeouts m_timeouts;
    int m_stationUnitLimit = 0;
    StationTimings m_stationTimings;
    QString m_logNotWritten; // the last unit's entry of this run that could not be written

    QComboBox* cboImage;
    QPushButton* cmdBrowse;
    QLabel* lblModel;
    QLabel* lblVersion;
    QLabel* lblChecksum;
    QComboBox* cboSpeed;
    QCheckBox* chkVerify;
    QCheckBox* chkStation;
    QLineEdit* txtNetworkPort;
    QPushButton* cmdAddPort;
    BatchHead* m_head;
    QPushButton* cmdSelectAll;
    QPushButton* cmdSelectNone;
    QCheckBox* chkFailedOnly;
    QPushButton* cmdDetails;
    QPushButton* cmdCopyResults;
    QPushButton* cmdExportResults;
    QPlainTextEdit* txtDetail;
    QLabel* lblResult;
    QPushButton* cmdStart;
    QPushButton* cmdStop;
    QPushButton* cmdCancel;
    QPushButton* cmdClose;

    bool m_running = false;
    bool m_programming = false;  // a unit is in a programming transfer
    bool m_transferring = false; // a unit is in any transfer (Programming = "Yes")
    bool m_mainBusy = false;
    bool m_closeAfterRun = false;
    int m_powerCycles = 0; // units that wait for their power cycle
    // What the last run programmed, for its results.
    QString m_runImage;
    QString m_runChecksum;
    QPointer<QDialog> m_question; // a question about the run that waits for its answer
    std::unique_ptr<DesktopNotifier> m_notifier;
};
