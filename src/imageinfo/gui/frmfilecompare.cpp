// SPDX-License-Identifier: MIT
#include "imageinfo/gui/frmfilecompare.h"

#include "imageinfo/filecompare.h"
#include "platform/gui/dialogplacement.h"
#include "platform/gui/userdialogs.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// True when a directory lookup finds an ordinary file (not a folder) at `path`.
bool fileExists(const QString& path) {
    // QFileInfo follows links, so a link to a regular file passes; a missing path, a folder, a
    // FIFO or a device gives false, and checkInputs reports each of these as a file that does not
    // exist.
    return QFileInfo(path).isFile();
}

// True when both paths name the same file: the same text, or the same file reached by
// another spelling of its path (a link, "./", a folder named twice).
bool sameFile(const QString& first, const QString& second) {
    if (first == second)
        return true;
    struct stat a {};
    struct stat b {};
    // stat follows links, so a link and its target give the same identity. If either call fails
    // the files count as different, and a path that cannot be read is left for CompareFiles to
    // report.
    if (::stat(QFile::encodeName(first).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(second).constData(), &b) != 0)
        return false;
    // An inode number is unique only within one file system, so the device must match as well. Two
    // hard links to one file also count as the same file.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

frmFileCompare::frmFileCompare(QWidget* mainWindow)
    : QDialog(mainWindow) {
    setObjectName(QStringLiteral("frmFileCompare"));
    setWindowTitle(QStringLiteral(" File Compare"));
    setModal(true);
    buildControls();
    connect(cmdFile1, &QPushButton::clicked, this, &frmFileCompare::cmdFile1_Click);
    connect(cmdFile2, &QPushButton::clicked, this, &frmFileCompare::cmdFile2_Click);
    connect(cmdCompare, &QPushButton::clicked, this, &frmFileCompare::cmdCompare_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmFileCompare::cmdClose_Click);
    // A path typed into a box counts as much as one picked in the chooser.
    connect(txtFile1, &QLineEdit::textChanged, this, &frmFileCompare::updateCompareButton);
    connect(txtFile2, &QLineEdit::textChanged, this, &frmFileCompare::updateCompareButton);
}

void frmFileCompare::buildControls() {
    Frame1 = new QGroupBox(QStringLiteral("File Selection:"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    auto* rows = new QGridLayout(Frame1);
    QLineEdit** boxes[2] = {&txtFile1, &txtFile2};
    QPushButton** buttons[2] = {&cmdFile1, &cmdFile2};
    for (int row = 0; row < 2; ++row) {
        const QString number = QString::number(row + 1);
        Label1[row] = new QLabel(QStringLiteral("File &") + number + QLatin1Char(':'), Frame1);
        Label1[row]->setObjectName(QStringLiteral("Label1"));
        *boxes[row] = new QLineEdit(Frame1);
        (*boxes[row])->setObjectName(QStringLiteral("txtFile") + number);
        (*boxes[row])->setMinimumWidth(320);
        Label1[row]->setBuddy(*boxes[row]);
        *buttons[row] = new QPushButton(QStringLiteral("..."), Frame1);
        (*buttons[row])->setObjectName(QStringLiteral("cmdFile") + number);
        (*buttons[row])->setAutoDefault(false);
        // The caption says nothing about which file the button chooses; its name does, in the
        // words of the chooser it opens.
        (*buttons[row])->setAccessibleName(QStringLiteral("Select File ") + number);
        rows->addWidget(Label1[row], row, 0);
        rows->addWidget(*boxes[row], row, 1);
        rows->addWidget(*buttons[row], row, 2);
    }

    cmdCompare = new QPushButton(QStringLiteral("&Compare"), this);
    cmdCompare->setObjectName(QStringLiteral("cmdCompare"));
    cmdCompare->setEnabled(false);
    cmdClose = new QPushButton(QStringLiteral("C&lose"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    lblStatus = new QLabel(QStringLiteral("Status:"), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));

    auto* commands = new QHBoxLayout;
    commands->addStretch();
    commands->addWidget(cmdCompare);
    commands->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1);
    layout->addLayout(commands);
    layout->addWidget(lblStatus);
}

void frmFileCompare::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get several show events in its life. Only the first one places it, so showing
    // it again does not undo a move by the user.
    if (!m_placed) {
        m_placed = true;
        PlaceBelowMainWindow(this, parentWidget());
    }
}

void frmFileCompare::cmdFile1_Click() {
    chooseFile(1, txtFile1);
}

void frmFileCompare::cmdFile2_Click() {
    chooseFile(2, txtFile2);
}

void frmFileCompare::chooseFile(int number, QLineEdit* box) {
    const QString folder = ReadIni(Settings::PathSection, Settings::LastPathKey);
    const QString title = QStringLiteral("Select File ") + QString::number(number);
    const QString chosen = UserDialogs::current().openFile(
        this, title, folder, QStringLiteral("Binary File (*.Bin *.bin)"), QFileDialog::Options());
    if (chosen.isEmpty())
        return;
    box->setText(chosen);
    updateCompareButton();
}

void frmFileCompare::updateCompareButton() {
    cmdCompare->setEnabled(!txtFile1->text().isEmpty() && !txtFile2->text().isEmpty());
}

// Shared ending of every failed check in checkInputs. The tab is added only to the message box
// text; the status line shows the message without it.
void frmFileCompare::refuse(const QString& title, const QString& message, QLineEdit* focus) {
    UserDialogs::current().message(this, QMessageBox::Information, title,
                                   message + QLatin1Char('\t'), QMessageBox::Ok);
    lblStatus->setText(QStringLiteral("Status: ") + message);
    focus->setFocus();
}

// Reports only the first problem found, so the order matters: empty boxes come first, then missing
// files, and sameFile last, when both paths are known to exist. The boxes can be edited by hand
// after the button was enabled, so even the empty case is tested again here.
bool frmFileCompare::checkInputs() {
    const QString file1 = txtFile1->text();
    const QString file2 = txtFile2->text();
    const QString title1 = QStringLiteral("File 1");
    const QString title2 = QStringLiteral("File 2");
    if (file1.isEmpty())
        refuse(title1, QStringLiteral("Select a file for File 1."), txtFile1);
    else if (file2.isEmpty())
        refuse(title2, QStringLiteral("Select a file for File 2."), txtFile2);
    else if (!fileExists(file1))
        refuse(title1, QStringLiteral("File 1 does not exist."), txtFile1);
    else if (!fileExists(file2))
        refuse(title2, QStringLiteral("File 2 does not exist."), txtFile2);
    else if (sameFile(file1, file2))
        refuse(QStringLiteral("Same File Name"),
               QStringLiteral("File 1 and File 2 have the same filename."), txtFile1);
    else
        return true;
    return false;
}

void frmFileCompare::cmdCompare_Click() {
    if (!checkInputs())
        return;
    cmdCompare->setEnabled(false);
    // Override cursors form a stack, so this call needs exactly one restoreOverrideCursor; keep
    // early returns out of the lines between them.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lblStatus->setText(QStringLiteral("Status: Comparing..."));
    // CompareFiles runs on this thread and no events are handled until it returns. setText only
    // schedules a redraw, so without repaint the "Comparing..." text would not appear in time.
    lblStatus->repaint();
    int differences = 0;
    const QString result = CompareFiles(txtFile1->text(), txtFile2->text(), differences);
    cmdCompare->setEnabled(true);
    QApplication::restoreOverrideCursor();
    QApplication::beep();
    // An error also leaves the count at 0, but statusText looks for "Error:" first and so does not
    // call such files identical. An empty result with a count of 3 gives "Status: 3 bytes are
    // different.".
    lblStatus->setText(FileCompare::statusText(result, differences));
}

void frmFileCompare::cmdClose_Click() {
    close();
}
