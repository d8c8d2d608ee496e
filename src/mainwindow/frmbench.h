// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"
#include "runner/batchport.h"
#include "runner/runplan.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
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
// Closing the window during a run cancels every unit and closes once all have stopped (each
// has sent its reboot request and written its log entry); while a unit is in a programming
// transfer the window refuses to close.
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

    void cmdStart_Click();
    void cmdStop_Click();
    void cmdCancel_Click();
    void cmdBrowse_Click();
    void cmdAddPort_Click();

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
    // Asks the desktop to draw the operator's attention to the window; after a run that ended
    // while the window was not the active one.
    virtual void askForAttention();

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
    void setResult(const QString& text);
    void refuse(const QString& text);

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
};
