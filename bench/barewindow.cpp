// SPDX-License-Identifier: MIT
// The floor of the start-up benchmark: a bare Qt Widgets window of the same kind as the
// Kestrova window (a menu bar with three menus, group boxes with labels, a read-only text box,
// three push buttons, a progress bar, a fixed size), built and shown the same way but doing
// nothing else: no settings, no single-instance rule, no desktop integration, no icon. With
// KESTROVA_STARTUP_PROBE set it prints "painted" after its first paint and closes, as kestrova
// does, so that bench-startupbench starts both alike. Not installed.

#include "mainwindow/startupprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class BareWindow : public QMainWindow {
public:
    BareWindow() {
        setWindowTitle(QStringLiteral("Kestrova"));
        auto* central = new QWidget(this);
        setCentralWidget(central);

        auto* summary = new QGroupBox(QStringLiteral("Summary:"), central);
        auto* grid = new QGridLayout(summary);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (const char* caption : {"Checksum:", "Version:", "Language:", "Date Stamp:"}) {
            grid->addWidget(new QLabel(QString::fromLatin1(caption), summary), row, 0);
            grid->addWidget(new QLabel(summary), row, 1);
            ++row;
        }

        auto* displayFrame = new QGroupBox(central);
        auto* display = new QPlainTextEdit(displayFrame);
        display->setReadOnly(true);
        display->setMinimumWidth(360);
        display->setFixedHeight(display->fontMetrics().lineSpacing() * 6 +
                                2 * display->frameWidth() + 8);
        auto* displayLayout = new QVBoxLayout(displayFrame);
        displayLayout->addWidget(display);

        auto* statusFrame = new QGroupBox(QStringLiteral("Status:"), central);
        auto* statusLine = new QHBoxLayout;
        statusLine->addWidget(new QLabel(QStringLiteral("Ready"), statusFrame), 1);
        statusLine->addWidget(new QLabel(statusFrame));
        auto* bar = new QProgressBar(statusFrame);
        bar->setMinimumHeight(20);
        auto* statusLayout = new QVBoxLayout(statusFrame);
        statusLayout->addLayout(statusLine);
        statusLayout->addWidget(bar);

        auto* buttons = new QVBoxLayout;
        for (const char* caption : {"&Download", "&Upload"})
            buttons->addWidget(new QPushButton(QString::fromLatin1(caption), central));
        buttons->addStretch();
        buttons->addWidget(new QCheckBox(QStringLiteral("Debug"), central));
        buttons->addWidget(new QPushButton(QStringLiteral("&Quit"), central));
        auto* left = new QVBoxLayout;
        left->addWidget(summary);
        left->addWidget(displayFrame, 1);
        auto* top = new QHBoxLayout;
        top->addLayout(left, 1);
        top->addLayout(buttons);
        auto* layout = new QVBoxLayout(central);
        layout->addLayout(top, 1);
        layout->addWidget(statusFrame);

        QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
        for (const char* caption : {"&Download", "&Upload", "&Compare Files"})
            file->addAction(QString::fromLatin1(caption));
        file->addSeparator();
        file->addAction(QStringLiteral("&Copy Software Info"))->setEnabled(false);
        file->addAction(QStringLiteral("Copy To &Folder..."))->setEnabled(false);
        file->addSeparator();
        file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
        QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
        tools->addAction(QStringLiteral("&COM Port Settings"));
        tools->addAction(QStringLiteral("&View Log"));
        tools->addSeparator();
        tools->addAction(QStringLiteral("&Options..."));
        QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
        help->addAction(QStringLiteral("&Kestrova Help"))->setShortcut(QKeySequence(Qt::Key_F1));
        help->addSeparator();
        help->addAction(QStringLiteral("&About Kestrova"));

        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        setFixedSize(sizeHint());
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("bench-barewindow"));
    StartupProbe::installIfRequested(app);
    BareWindow window;
    // Shown from the event loop, as the Kestrova window is.
    QTimer::singleShot(0, &window, [&window] { window.show(); });
    return app.exec();
}
