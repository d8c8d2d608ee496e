// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class SerialPortControl;

// The COM Port Settings dialog: lists the ports that open, lets the user pick one and the
// baud rate, test-opens a new port before accepting it, and on OK stores COMPort/COM and
// COMPort/BaudRate, refreshes the ready text and notes a baud rate change in the activity log.
//
// All port work goes through the main window's serial control `mainPort`, which is closed on
// every way out of the dialog. `statusText`, when given, is the main window's status line:
// OK replaces it with "Ready on COM<n> (<rate>bps)." while it shows the ready text.
class frmCOMPortSetting : public QDialog {
    Q_OBJECT

public:
    // The baud-rate buttons by index; the index is also the number BaudRate stores.
    enum BaudRateOption { Baud57600 = 0, Baud115200 = 1, BaudRateOptionCount };

    frmCOMPortSetting(SerialPortControl& mainPort, QWidget* ownerWindow,
                      QString* statusText = nullptr);
    ~frmCOMPortSetting() override;

    // The port number an entry names: the one or two characters after the first "COM"
    // (exact case), read as a number; 0 when there is none.
    static int portFromEntryText(const QString& text);

    // The stored BaudRate's first character as a number (0 for 57600, 1 for 115200); -1 when
    // the value is missing or does not start with a digit.
    static int storedBaudRateNumber();

    // True while the selected baud button differs from the stored setting.
    bool baudRateChanged() const { return m_baudChanged; }
    // The main port's number when the dialog opened.
    int rememberedPort() const { return m_remembered; }

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void Form_Load();
    int GetSelectedPort();
    void LoadBaudRate();
    void setOkForPort();
    void cboPort_Click();
    void cboPort_KeyUp(int key);
    void optBaudRate_Click(int index);
    void cmdOK_Click();
    void cmdCancel_Click();
    bool testOpen(int port);
    void showPortError(int port);
    void updateReadyText(const QString& baudText);
    void LogBaudRateChange();

    SerialPortControl& MSComm1;
    QWidget* m_mainWindow;
    QString* m_status;
    int m_remembered = 0;
    bool m_baudChanged = false;
    int m_pressedKey = 0; // key whose press the port list saw; its release acts

    QGroupBox* Frame1 = nullptr;
    QComboBox* cboPort = nullptr;
    QGroupBox* Frame2 = nullptr;
    QRadioButton* optBaudRate[BaudRateOptionCount] = {};
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
};

// Shows the dialog modally over the main window. statusText (may be null) is the main
// window's status line, updated in place when OK stores a choice. Returns true when OK
// stored the settings, false when the dialog was left without storing anything.
bool ShowComPortSettings(QWidget* mainWindow, SerialPortControl& mainPort, QString* statusText);
