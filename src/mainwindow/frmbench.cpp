// SPDX-License-Identifier: MIT
#include "mainwindow/frmbench.h"

#include "imageinfo/binfileinfo.h"
#include "imageinfo/shownchecksum.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/recentfiles.h"
#include "mainwindow/windowrecord.h"
#include "platform/apppaths.h"
#include "platform/gui/userdialogs.h"
#include "platform/inifile.h"
#include "platform/portmap.h"
#include "platform/rfc2217line.h"
#include "platform/serialport.h"
#include "ports/findcomports.h"
#include "runner/batch.h"
#include "runner/batchsummary.h"
#include "runner/downloadcheck.h"
#include "runner/gui/batchhead.h"
#include "runner/gui/unitrowsview.h"
#include "runner/portargument.h"
#include "runner/portidentity.h"
#include "runner/portresolver.h"
#include "runner/resulttable.h"
#include "runner/rowdetail.h"
#include "runner/unitrowmodel.h"
#include "settings/gui/windowmenu.h"
#include "settings/settingsstore.h"
#include "widgets/namedcombobox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Runs one window that programs an image onto the units of several ports at once. The row model
// holds a row for each port, and most state derives from it: ticks decide what a run covers,
// transfer counts decide whether the window may close. Start checks the image, saves the settings,
// ties each ticked row to a port of a new batch and starts it; the batch's signals lead back
// through the end of the run to the closing of its lines. Control states are recomputed in one
// place from the running, programming and main-busy flags. A close during a run asks first, hides
// the window, cancels, and completes once the lines are closed.
const QString FileFilter = QStringLiteral("Kestrova File (*.bin)");
// These two texts are the combo box items in this order, so index 0 is 57600 and index 1 is
// 115200. loadSettings and saveSettings rely on those indexes, and the chosen text goes into the
// run plan as its baud rate.
const QString Speed57600 = QStringLiteral("57600");
const QString Speed115200 = QStringLiteral("115200");

// The ports remembered as ticked, in order.
QStringList rememberedPorts() {
    // The section is looked up with lower-case keys, so each key name is lowered before it is
    // asked for. saveSettings does the same when it clears old entries.
    const QHash<QString, QString> section =
        IniFile::readSection(AppPaths::iniFilePath(), Settings::SeveralUnitsSection);
    QStringList ports;
    // Positions count from 1 without a gap. The first missing or empty key ends the list, so with
    // keys 1, 2 and 4 filled only the first two ports come back.
    for (int position = 1;; ++position) {
        const QString name = section.value(Settings::severalUnitsPortKey(position).toLower());
        if (name.isEmpty())
            return ports;
        ports << name;
    }
}

// The accessible name is the caption, not the value; showValue passes the value on as the
// description. Plain text format keeps markup in an image's model or version from being rendered.
QLabel* valueLabel(const QString& name, const QString& caption, QWidget* parent) {
    auto* value = new QLabel(parent);
    value->setObjectName(name);
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAccessibleName(caption);
    return value;
}

void showValue(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleDescription(text);
}

// A window of its own: assistive tools see a frame, as they see the main window.
QAccessibleInterface* benchAccessible(const QString& className, QObject* object) {
    // Qt offers class names to its factories, and the comparison is with the literal name, so
    // renaming the class means changing this string too. A null result leaves the object to Qt's
    // other factories.
    if (className == QLatin1String("frmBench") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

QPushButton* button(const char* name, const char* caption, const char* accessible,
                    QWidget* parent) {
    auto* made = new QPushButton(QString::fromLatin1(caption), parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setAccessibleName(QString::fromLatin1(accessible));
    return made;
}

// "COM3", "COM3 and COM5", "COM3, COM5 and COM7", at most MaxNamesShown of them.
QString portsText(const QStringList& ports) {
    // One name has no "and" before it, so it is returned before the joins below.
    if (ports.size() == 1)
        return ports.first();
    // When the limit cuts the list, the names shown are joined by commas and the rest is counted:
    // 7 ports with 5 shown end in "and 2 more". Otherwise the last name is held back for the
    // "and": for COM3 and COM5, mid(0, 1) gives "COM3" and last() gives "COM5".
    const int shown = qMin(int(ports.size()), BatchSummary::MaxNamesShown);
    if (shown < ports.size())
        return QStringList(ports.mid(0, shown)).join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(ports.size() - shown);
    return QStringList(ports.mid(0, shown - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + ports.last();
}

} // namespace

const QString frmBench::Title = QStringLiteral("Program Several Units");

frmBench::frmBench(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(new UnitRowModel(this))
    , m_record(new WindowRecord(QStringLiteral("kestrova"), this)) {
    // The static initialiser runs once per process, so opening the window again doesn't install a
    // second copy of the factory.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(benchAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("frmBench"));
    setWindowTitle(Title);
    // The model already exists here, made in the initialiser list; the view is built on it. The
    // connections below need the view that this call creates.
    buildControls();
    // A close refused during a programming transfer says why: this filter comes before the
    // one that refuses it.
    SetCloseItemEnabled(this, true);
    installEventFilter(this);
    // A reset can change the set of row check boxes, so the tab order is chained anew, and the
    // controls that depend on the row count and the ticks are brought up to date.
    connect(m_model, &UnitRowModel::rowsReset, this, [this] {
        setTabChain();
        updateControls();
    });
    connect(m_model, &UnitRowModel::transfersChanged, this, &frmBench::transfersChanged);
    connect(m_model, &UnitRowModel::powerCyclesChanged, this, &frmBench::powerCyclesChanged);
    connect(m_view, &UnitRowsView::tickToggled, this, &frmBench::updateControls);
    // The head, the result buttons and the detail follow what the view has shown rather than every
    // change of the model, so they stay in step with the rows on screen.
    connect(m_view, &UnitRowsView::rowsShown, this, [this] {
        refreshHead();
        updateResultControls();
        showDetail();
    });
    connect(m_view, &UnitRowsView::currentRowChanged, this, &frmBench::showDetail);
    connect(m_view, &UnitRowsView::rowActivated, this, [this] {
        // Checking the button shows the detail through its toggled handler. When it is checked
        // already no toggled signal comes, so showDetail is called as well to cover that case.
        cmdDetails->setChecked(true);
        showDetail();
    });
}

frmBench::~frmBench() {
    // The rows follow the batch's ports: they let go first. The image field tells of its
    // text going away while its widgets are destroyed, after this window's part is gone.
    dropBatch();
    cboImage->disconnect(this);
    cboImage->lineEdit()->disconnect(this);
}

// Creates the controls, lays them out and connects them, then sets the tab order and the first
// enabled states. Those last two calls touch nearly every control, so they have to stay after all
// of them are made.
void frmBench::buildControls() {
    auto* lblImage = new QLabel(QStringLiteral("&Image:"), this);
    cboImage = new NamedComboBox(this);
    cboImage->setObjectName(QStringLiteral("cboImage"));
    cboImage->setEditable(true);
    // Typed text is not added to the list by the combo box itself; entries come from the recent
    // files through loadRecentFiles.
    cboImage->setInsertPolicy(QComboBox::NoInsert);
    cboImage->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboImage->setMinimumContentsLength(40);
    cboImage->setAccessibleName(QStringLiteral("Image"));
    cboImage->lineEdit()->setAccessibleName(QStringLiteral("Image"));
    lblImage->setBuddy(cboImage);
    cmdBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    cmdBrowse->setAccessibleName(QStringLiteral("Browse"));

    auto* fraSummary = new QGroupBox(QStringLiteral("Summary:"), this);
    fraSummary->setObjectName(QStringLiteral("fraSummary"));
    auto* summary = new QHBoxLayout(fraSummary);
    summary->setContentsMargins(8, 2, 8, 4);
    // Adds a caption and its value to the summary row. The stretch of 1 goes to the value alone,
    // so the three values share the spare width and the captions keep their own.
    const auto addValue = [fraSummary, summary](const char* name, const char* caption) {
        const QString text = QString::fromLatin1(caption);
        auto* label = new QLabel(text, fraSummary);
        QLabel* value = valueLabel(QString::fromLatin1(name), text, fraSummary);
        label->setBuddy(value);
        summary->addWidget(label);
        summary->addWidget(value, 1);
        return value;
    };
    lblModel = addValue("lblModel", "Model:");
    lblVersion = addValue("lblVersion", "Version:");
    lblChecksum = addValue("lblChecksum", "Checksum:");

    auto* lblSpeed = new QLabel(QStringLiteral("S&peed:"), this);
    cboSpeed = new NamedComboBox(this);
    cboSpeed->setObjectName(QStringLiteral("cboSpeed"));
    cboSpeed->addItems({Speed57600, Speed115200});
    cboSpeed->setAccessibleName(QStringLiteral("Speed"));
    lblSpeed->setBuddy(cboSpeed);
    chkVerify = new QCheckBox(QStringLiteral("&Verify"), this);
    chkVerify->setObjectName(QStringLiteral("chkVerify"));
    chkVerify->setAccessibleName(QStringLiteral("Verify"));
    chkStation = new QCheckBox(QStringLiteral("&Keep programming new units"), this);
    chkStation->setObjectName(QStringLiteral("chkStation"));
    chkStation->setAccessibleName(QStringLiteral("Keep programming new units"));

    m_head = new BatchHead(this);
    m_view = new UnitRowsView(m_model, this);

    cmdSelectAll = button("cmdSelectAll", "Select a&ll", "Select all", this);
    cmdSelectNone = button("cmdSelectNone", "Select non&e", "Select none", this);
    chkFailedOnly = new QCheckBox(QStringLiteral("Show &failed only"), this);
    chkFailedOnly->setObjectName(QStringLiteral("chkFailedOnly"));
    chkFailedOnly->setAccessibleName(QStringLiteral("Show failed only"));
    cmdDetails = button("cmdDetails", "&Details", "Details", this);
    cmdDetails->setCheckable(true);
    cmdDetails->setAccessibleDescription(
        QStringLiteral("Shows the whole state of the current row and the units of its port."));
    cmdCopyResults = button("cmdCopyResults", "Cop&y results", "Copy results", this);
    cmdExportResults = button("cmdExportResults", "E&xport results...", "Export results", this);
    txtDetail = new QPlainTextEdit(this);
    txtDetail->setObjectName(QStringLiteral("txtDetail"));
    txtDetail->setReadOnly(true);
    txtDetail->setAccessibleName(QStringLiteral("Details"));
    txtDetail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtDetail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Room for six lines of text plus the frame and the document margin at top and bottom. With a
    // line spacing of 16, a frame of 1 and a margin of 4 that is 96 + 2 + 8 = 106 pixels.
    txtDetail->setFixedHeight(txtDetail->fontMetrics().lineSpacing() * 6 +
                              2 * txtDetail->frameWidth() +
                              2 * int(txtDetail->document()->documentMargin()));
    txtDetail->hide();

    auto* lblNetworkPort = new QLabel(QStringLiteral("&Network port:"), this);
    txtNetworkPort = new QLineEdit(this);
    txtNetworkPort->setObjectName(QStringLiteral("txtNetworkPort"));
    txtNetworkPort->setPlaceholderText(QStringLiteral("rfc2217://HOST:PORT"));
    txtNetworkPort->setAccessibleName(QStringLiteral("Network port"));
    lblNetworkPort->setBuddy(txtNetworkPort);
    cmdAddPort = new QPushButton(QStringLiteral("&Add"), this);
    cmdAddPort->setObjectName(QStringLiteral("cmdAddPort"));
    cmdAddPort->setAccessibleName(QStringLiteral("Add"));

    // Its text is its name for assistive tools.
    lblResult = new QLabel(this);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setTextFormat(Qt::PlainText);
    lblResult->setWordWrap(true);
    cmdStart = new QPushButton(QStringLiteral("&Start"), this);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    cmdStart->setAccessibleName(QStringLiteral("Start"));
    cmdStop = new QPushButton(QStringLiteral("S&top"), this);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setAccessibleName(QStringLiteral("Stop"));
    cmdStop->setAccessibleDescription(
        QStringLiteral("The units being programmed finish, then every port stops."));
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAccessibleName(QStringLiteral("Cancel"));
    cmdClose = new QPushButton(QStringLiteral("Cl&ose"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setAccessibleName(QStringLiteral("Close"));

    auto* top = new QGridLayout;
    top->addWidget(lblImage, 0, 0);
    top->addWidget(cboImage, 0, 1, 1, 4);
    top->addWidget(cmdBrowse, 0, 5);
    top->addWidget(fraSummary, 1, 0, 1, 6);
    top->addWidget(lblSpeed, 2, 0);
    top->addWidget(cboSpeed, 2, 1);
    top->addWidget(chkVerify, 2, 2);
    top->addWidget(chkStation, 2, 3);
    // Column 4 holds no control of its own in the speed row, so it takes the spare width and keeps
    // the speed and check boxes together at the left, while the image field spans columns 1 to 4
    // and grows with it.
    top->setColumnStretch(4, 1);

    auto* tools = new QHBoxLayout;
    tools->addWidget(cmdSelectAll);
    tools->addWidget(cmdSelectNone);
    tools->addWidget(chkFailedOnly);
    tools->addStretch(1);
    tools->addWidget(cmdDetails);
    tools->addWidget(cmdCopyResults);
    tools->addWidget(cmdExportResults);

    auto* network = new QHBoxLayout;
    network->addWidget(lblNetworkPort);
    network->addWidget(txtNetworkPort, 1);
    network->addWidget(cmdAddPort);
    network->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblResult, 1);
    bottom->addWidget(cmdStart);
    bottom->addWidget(cmdStop);
    bottom->addWidget(cmdCancel);
    bottom->addWidget(cmdClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_head);
    layout->addWidget(m_view, 1);
    layout->addLayout(tools);
    layout->addWidget(txtDetail);
    layout->addLayout(network);
    layout->addLayout(bottom);

    connect(cmdBrowse, &QPushButton::clicked, this, &frmBench::cmdBrowse_Click);
    connect(cmdAddPort, &QPushButton::clicked, this, &frmBench::cmdAddPort_Click);
    connect(txtNetworkPort, &QLineEdit::returnPressed, this, &frmBench::cmdAddPort_Click);
    connect(cmdStart, &QPushButton::clicked, this, &frmBench::cmdStart_Click);
    connect(cmdStop, &QPushButton::clicked, this, &frmBench::cmdStop_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmBench::cmdCancel_Click);
    // The button takes the same way as the title bar's close: through eventFilter and closeEvent,
    // with the same refusal or question.
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdSelectAll, &QPushButton::clicked, this, &frmBench::cmdSelectAll_Click);
    connect(cmdSelectNone, &QPushButton::clicked, this, &frmBench::cmdSelectNone_Click);
    connect(chkFailedOnly, &QCheckBox::toggled, m_view, &UnitRowsView::setFailedOnly);
    // The visibility changes before showDetail is called, because showDetail returns at once while
    // the field is hidden. With no current row the first one is chosen, so that the detail has
    // something to show.
    connect(cmdDetails, &QPushButton::toggled, this, [this](bool shown) {
        txtDetail->setVisible(shown);
        if (shown && m_view->currentRow() < 0 && m_model->count() > 0)
            m_view->setCurrentRow(0);
        showDetail();
    });
    connect(cmdCopyResults, &QPushButton::clicked, this, &frmBench::cmdCopyResults_Click);
    connect(cmdExportResults, &QPushButton::clicked, this, &frmBench::cmdExportResults_Click);
    // Every edit only re-evaluates the buttons. The file itself is read when an entry is picked or
    // editing ends, not at each typed character.
    connect(cboImage, &QComboBox::currentTextChanged, this, &frmBench::updateControls);
    connect(cboImage, &QComboBox::activated, this, &frmBench::showSummary);
    connect(cboImage->lineEdit(), &QLineEdit::editingFinished, this, &frmBench::showSummary);
    setTabChain();
    updateControls();
}

// Top to bottom, left to right: the image, the speed, Verify and Keep programming, each row,
// the tools below the rows and the detail, the network port, then Start, Stop, Cancel and
// Close.
void frmBench::setTabChain() {
    // setTabOrder links pairs, so the whole chain is walked from the start each time. The row
    // check boxes come from the view at the moment of the call, which is why a reset of the rows
    // calls this again.
    QList<QWidget*> chain{cboImage, cmdBrowse, cboSpeed, chkVerify, chkStation};
    for (QCheckBox* box : m_view->checkBoxes())
        chain << box;
    chain << cmdSelectAll << cmdSelectNone << chkFailedOnly << cmdDetails << cmdCopyResults
          << cmdExportResults << txtDetail << txtNetworkPort << cmdAddPort << cmdStart << cmdStop
          << cmdCancel << cmdClose;
    for (int i = 1; i < int(chain.size()); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// ---------------------------------------------------------------------------------------
// Ports and settings

void frmBench::load() {
    // The rows come before the settings, because loadSettings may size the window by its size
    // hint, which should reckon with the rows.
    listPorts(rememberedPorts());
    loadSettings();
}

// Every port the discovery finds (a second name of a device already listed is left out), then
// every remembered network port that none of them stands for, each labelled as the command line
// labels it.
void frmBench::listPorts(const QStringList& remembered) {
    // names and keys grow together, so an index in one is the same port in the other. The row loop
    // below depends on that when it matches ticks.
    QStringList names;
    QStringList keys;
    QStringList ticked;
    {
        // The probe and the snapshot of the system's ports live only in this block; both are gone
        // before the names are resolved.
        SerialPortControl probe;
        const PortMap::SystemPortsSnapshot listedOnce;
        // The first name of a device wins. Discovered ports are listed first, so a remembered name
        // with the same key adds no second row, but it can still tick the one already there.
        const auto list = [&names, &keys](const QString& name) {
            const QString key = PortIdentity::key(name);
            if (keys.contains(key))
                return;
            names << name;
            keys << key;
        };
        for (const ComPorts::FoundPort& found : ComPorts::findPorts(probe))
            list(QStringLiteral("COM") + QString::number(found.number));
        for (const QString& name : remembered) {
            // Discovered ports take their places first; remembered ones are added only while the
            // list is below the limit of one run.
            if (names.size() >= PortResolver::MaxPorts)
                break;
            // Only network ports are brought back from memory. A remembered COM port that
            // discovery does not find gets no row, and as saveSettings writes ticked rows only, it
            // drops out of the memory at the next save.
            if (isNetworkPortName(name) && PortArguments::parse(name).valid)
                list(name);
        }
        // Ticks are compared by key rather than by name, so a port remembered under another name
        // of the same device is still ticked.
        for (const QString& name : remembered)
            ticked << PortIdentity::key(name);
    }
    const PortResolver::Resolution resolution = PortResolver::resolve(names);
    QList<UnitRow> rows;
    for (int i = 0; i < int(resolution.ports.size()); ++i) {
        // Resolved ports are paired with names and keys by index, so the order of names must not
        // change between the listing and this loop.
        UnitRow row;
        row.port = resolution.ports.at(i);
        row.name = names.at(i);
        row.ticked = ticked.contains(keys.at(i));
        rows << row;
    }
    m_model->setRows(rows);
}

void frmBench::loadSettings() {
    loadRecentFiles();
    cboImage->setEditText(ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsImageKey));
    QString baud = ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsBaudRateKey);
    // Without a speed of its own the window takes the main window's setting; the same goes for
    // Verify below. Anything that does not begin with the 115200 setting selects 57600.
    if (baud.isEmpty())
        baud = ReadIni(Settings::ComPortSection, Settings::BaudRateKey);
    cboSpeed->setCurrentIndex(baud.startsWith(Settings::BaudRate115200) ? 1 : 0);
    QString verify = ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsVerifyKey);
    if (verify.isEmpty())
        verify = ReadIni(Settings::OptionsSection, Settings::VerifyKey);
    chkVerify->setChecked(verify == Settings::VerifyOn);
    chkStation->setChecked(ReadIni(Settings::SeveralUnitsSection,
                                   Settings::SeveralUnitsStationKey) == Settings::VerifyOn);

    // Widths are stored as one comma-separated text in column order. An entry that is not a number
    // becomes 0 here and is passed on to the view as such.
    QList<int> widths;
    for (const QString& width :
         ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsColumnsKey)
             .split(QLatin1Char(','), Qt::SkipEmptyParts))
        widths << width.trimmed().toInt();
    m_view->setColumnWidths(widths);
    // The remembered size, else room for every column and every row; within the screen either
    // way, its title bar included.
    QSize size(ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsWidthKey).toInt(),
               ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsHeightKey).toInt());
    // Missing keys read as 0, and a size of 0 by 0 is valid but empty, so both tests are needed to
    // catch negative as well as missing values.
    if (!size.isValid() || size.isEmpty())
        size = sizeHint();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        const QSize room =
            screen->availableSize() -
            QSize(2 * frame, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * frame);
        size = size.boundedTo(room);
    }
    // The minimum size is applied last, so it wins over the screen limit: on a very small screen
    // the window may be larger than the room rather than cut its controls.
    resize(size.expandedTo(minimumSizeHint()));
    // setEditText sends neither activated nor editingFinished, so the summary of the remembered
    // image has to be asked for here.
    showSummary();
    updateControls();
}

// Called at the start of a run and when a close is accepted. What it writes is what load reads
// back, so a key added here needs its counterpart in loadSettings or rememberedPorts.
void frmBench::saveSettings() {
    const QString section = Settings::SeveralUnitsSection;
    WriteIni(section, Settings::SeveralUnitsImageKey, cboImage->currentText());
    WriteIni(section, Settings::SeveralUnitsBaudRateKey,
             cboSpeed->currentIndex() == 1 ? Settings::BaudRate115200 : Settings::BaudRate57600);
    WriteIni(section, Settings::SeveralUnitsVerifyKey,
             chkVerify->isChecked() ? Settings::VerifyOn : Settings::VerifyOff);
    WriteIni(section, Settings::SeveralUnitsStationKey,
             chkStation->isChecked() ? Settings::VerifyOn : Settings::VerifyOff);
    // Ticked ports are numbered 1, 2, 3 and so on in row order, and position ends as their count,
    // from which the clearing below goes on.
    int position = 0;
    for (int row : m_model->tickedRows())
        WriteIni(section, Settings::severalUnitsPortKey(++position), m_model->row(row).name);
    // A list shorter than the last one ends at its first empty key.
    const QHash<QString, QString> stored = IniFile::readSection(AppPaths::iniFilePath(), section);
    // With four ports stored before and two ticked now, keys 3 and 4 are emptied and key 5 ends
    // the loop. Without this, rememberedPorts would read on into the old entries.
    for (int after = position + 1;
         !stored.value(Settings::severalUnitsPortKey(after).toLower()).isEmpty(); ++after)
        WriteIni(section, Settings::severalUnitsPortKey(after), QString());
    WriteIni(section, Settings::SeveralUnitsWidthKey, QString::number(width()));
    WriteIni(section, Settings::SeveralUnitsHeightKey, QString::number(height()));
    QStringList widths;
    for (int width : m_view->columnWidths())
        widths << QString::number(width);
    WriteIni(section, Settings::SeveralUnitsColumnsKey, widths.join(QLatin1Char(',')));
}

void frmBench::loadRecentFiles() {
    // clear() also empties the edit field, so the typed text is kept aside and put back after the
    // list is filled. Both steps change the text and so run updateControls on the way.
    const QString text = cboImage->currentText();
    cboImage->clear();
    for (const QString& path : RecentFiles::load()) {
        if (!path.isEmpty())
            cboImage->addItem(path);
    }
    cboImage->setEditText(text);
}

void frmBench::addRecentFile(const QString& path) {
    // The list is read afresh from the settings before the path is added, so entries stored
    // elsewhere since this window was filled are kept.
    RecentFiles::store(RecentFiles::added(RecentFiles::load(), path, RecentFiles::fileExists));
    loadRecentFiles();
    Q_EMIT recentFilesChanged();
}

// ---------------------------------------------------------------------------------------
// The image

QString frmBench::imagePath() const {
    // A relative path is made absolute against the program's current directory, so the run, the
    // recent files and the results all name the same file. Blank text gives an empty path, which
    // callers take as no image.
    const QString text = cboImage->currentText().trimmed();
    return text.isEmpty() ? QString() : QFileInfo(text).absoluteFilePath();
}

// Model, version and checksum as the main window's summary shows them: the full checksum for
// the image types that carry a CRC-32, else its last four digits.
void frmBench::showSummary() {
    // An empty path or a file that cannot be read clears all three values, so the summary does not
    // go on showing the previous image.
    BinFileInfo info;
    const QString path = imagePath();
    if (path.isEmpty() || !ReadBinFileInfo(path, &info)) {
        for (QLabel* value : {lblModel, lblVersion, lblChecksum})
            showValue(value, QString());
        return;
    }
    showValue(lblModel, info.Model);
    showValue(lblVersion, info.Version);
    showValue(lblChecksum, shownChecksum(info));
}

void frmBench::cmdBrowse_Click() {
    const QString current = imagePath();
    // The dialog opens in the folder of the current image if that folder exists, else in the last
    // path from the settings.
    QString folder = current.isEmpty() ? QString() : GetFolder(current);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = ReadIni(Settings::PathSection, Settings::LastPathKey);
    const QString file = UserDialogs::current().openFile(this, QStringLiteral("Open Kestrova File"),
                                                         folder, FileFilter, {});
    if (file.isEmpty())
        return;
    // Setting the text from code does not count as the end of editing, so showSummary is called
    // directly.
    cboImage->setEditText(file);
    showSummary();
}

// ---------------------------------------------------------------------------------------
// Network ports

// A network port is checked as the command line checks one: its form, and that no listed port
// names the same device; and the rows stay within the limit of one run.
void frmBench::cmdAddPort_Click() {
    // Return in the field leads here as well as the Add button, so the state is tested here and
    // not left to the button being disabled.
    if (m_running)
        return;
    const QString text = txtNetworkPort->text().trimmed();
    if (text.isEmpty())
        return;
    if (!isNetworkPortName(text) || !PortArguments::parse(text).valid) {
        refuse(QStringLiteral("\"%1\" is not a network port. Write it as rfc2217://HOST:PORT.")
                   .arg(text));
        return;
    }
    QStringList names;
    for (const UnitRow& row : m_model->rows()) {
        // Each row is compared by device identity, not by spelling, and the message gives the
        // label under which the port is already listed. The loop also collects the names needed
        // for resolving below.
        if (PortIdentity::same(row.name, text)) {
            refuse(QStringLiteral("%1 is listed already, as %2.").arg(text, row.port.label));
            return;
        }
        names << row.name;
    }
    if (m_model->count() >= PortResolver::MaxPorts) {
        refuse(QStringLiteral("At most %1 ports can be programmed at once.")
                   .arg(PortResolver::MaxPorts));
        return;
    }
    // The new name is resolved together with all listed ones and stands last, so the last resolved
    // port is the new row's. An error leaves the rows as they were.
    names << text;
    const PortResolver::Resolution resolution = PortResolver::resolve(names);
    if (!resolution.error.isEmpty()) {
        refuse(resolution.error);
        return;
    }
    UnitRow row;
    row.port = resolution.ports.last();
    row.name = text;
    row.ticked = true;
    m_model->addRow(row);
    // The field is cleared only after success; a refused text stays for correction.
    txtNetworkPort->clear();
}

void frmBench::refuse(const QString& text) {
    UserDialogs::current().message(this, QMessageBox::Warning, Title, text, QMessageBox::Ok);
}

// ---------------------------------------------------------------------------------------
// The run

void frmBench::cmdStart_Click() {
    // The main window's work blocks a start as much as a run here does. A port list or image that
    // is empty ends the attempt without a message, as the Start button is disabled for those
    // cases.
    if (m_running || m_mainBusy)
        return;
    const QList<int> ticked = m_model->tickedRows();
    const QString file = imagePath();
    if (ticked.isEmpty() || file.isEmpty())
        return;
    // The checks the main window makes before a Download, and the engine's own, once for
    // every unit.
    const DownloadCheck::Refusal refusal = DownloadCheck::check(file, DownloadCheck::Scope::Batch);
    showSummary();
    // A refused image stops before anything is saved or the last run is cleared, so the previous
    // results stay available.
    if (refusal.refused()) {
        setResult(refusal.text);
        return;
    }
    saveSettings();
    addRecentFile(file);

    RunPlan plan;
    plan.operation = Operation::Download;
    plan.file = file;
    plan.baud = cboSpeed->currentText();
    plan.verify = chkVerify->isChecked();
    plan.writeLog = true;
    plan.timeouts = m_timeouts;
    // The previous batch outlives its run, until this point or the destructor. Its results leave
    // the rows and the rows let go of it before the new one is made.
    m_model->clearRuns();
    dropBatch();
    // Path and checksum are fixed at the start, because the results can be copied or exported
    // after the image field has changed. The checksum comes from the label, which showSummary
    // refreshed for this file above.
    m_runImage = file;
    m_runChecksum = lblChecksum->text();
    // The count of the last run must not hide the first waiting unit of this one, as
    // powerCyclesChanged asks for attention only when the number rises.
    m_powerCycles = 0;
    // The session bus is looked for before the units start, not while they run.
    notifier();
    // With "Keep programming new units" every ticked row becomes a port that programs unit
    // after unit.
    m_batch = std::make_unique<Batch>(plan, chkStation->isChecked() ? Batch::Mode::Station
                                                                    : Batch::Mode::Once);
    m_batch->setUnitLimit(m_stationUnitLimit);
    m_batch->setTimings(m_stationTimings);
    // Each ticked row gets its own port in the batch and follows it from here on. All ports are
    // added before start() is called.
    for (int row : ticked)
        m_model->follow(row, m_batch->addPort(m_model->row(row).port));
    // A row shows its unit's outcome once the unit's row is in the production record.
    m_record->beginRun();
    m_record->attach(*m_batch);
    // Connected before start(), so that even a run that ends at once is noticed.
    connect(m_batch.get(), &Batch::finished, this, &frmBench::runFinished);
    connect(m_batch.get(), &Batch::closed, this, &frmBench::linesClosed);
    // A unit's lost log entry is told on its row and after the run's result line.
    m_logNotWritten.clear();
    connect(m_batch.get(), &Batch::unitFinished, this,
            [this](BatchPort*, int, const UnitResult& result) {
                // The last non-empty text is kept: if several units lose their log entry, the
                // result line carries one message, not one for each.
                if (!result.logNotWritten.isEmpty())
                    m_logNotWritten = result.logNotWritten;
            });
    setResult(QString());
    // The flag must be set before start(), since runFinished ignores a finish while it is clear.
    setRunning(true);
    m_batch->start();
    refreshHead();
}

void frmBench::cmdStop_Click() {
    // Stop means something only for a station; a single pass ends by itself. The controls are
    // refreshed at once, because Stop is disabled as soon as the batch reports that it is
    // stopping.
    if (m_batch && m_running && m_batch->mode() == Batch::Mode::Station) {
        m_batch->stop();
        updateControls();
    }
}

void frmBench::cmdCancel_Click() {
    if (m_batch)
        m_batch->cancel();
    updateControls();
}

void frmBench::runFinished() {
    // setRunning(false) below clears the flag, so a second finish of the same run does nothing.
    if (!m_running)
        return;
    // The view is brought up to date before the outcome is shown, so that the head and the rows
    // tell the same state.
    m_view->flush();
    const BatchCounts counts = m_batch->counts();
    const bool station = m_batch->mode() == Batch::Mode::Station;
    const BatchSummary::Outcome outcome = BatchSummary::outcome(m_model->rows(), station);
    m_head->showOutcome(outcome, counts);
    QString result = succeededText(counts);
    if (!m_logNotWritten.isEmpty())
        result += QLatin1Char(' ') + m_logNotWritten;
    setResult(result);
    // Must come before closeLines(): linesClosed does nothing while the run flag is set, so a
    // pending close would be missed.
    setRunning(false);
    m_record->runEnded();
    showLauncherProgress(0, false);
    // The network ports' connections end in the background; a close waits for them.
    m_batch->closeLines();
    // When the operator has already asked to close, the end of the run needs neither a
    // notification nor a call for attention.
    if (m_closeAfterRun)
        return;
    notifyDesktop(outcome.text, Title + QStringLiteral(": ") + countsText(counts),
                  counts.failed > 0 ? DesktopNotifier::Urgency::Critical
                                    : DesktopNotifier::Urgency::Normal);
    // A window that is already in front needs no further signal.
    if (!isActiveWindow())
        askForAttention(Attention::RunEnded);
}

// The batch's bar, time left and counts, and the launcher's progress, as the rows last showed.
void frmBench::refreshHead() {
    if (!m_running || !m_batch)
        return;
    // -1 stands for no known share. It is left so for a station without a unit limit, which has no
    // end to measure against, and the launcher's bar is then hidden.
    double fraction = -1;
    if (m_batch->mode() == Batch::Mode::Once) {
        fraction = BatchSummary::progress(m_model->rows(), m_batch->plan().verify);
    } else if (m_stationUnitLimit > 0 && !m_batch->ports().isEmpty()) {
        // A station that takes a number of units: how many of them are done.
        fraction = double(m_batch->counts().finished()) /
                   (double(m_stationUnitLimit) * double(m_batch->ports().size()));
    }
    // Time left is reckoned for a single pass only; -1 tells the head that there is none.
    const qint64 remaining =
        m_batch->mode() == Batch::Mode::Once ? BatchSummary::remainingMs(m_model->rows()) : -1;
    m_head->showRun(fraction, remaining, m_batch->counts(), m_model->powerCycleCount(),
                    BatchSummary::silentText(m_model->rows()));
    // The negative marker is raised to 0 for the value, while the second argument decides whether
    // the bar is shown at all.
    showLauncherProgress(qMax(0.0, fraction), fraction >= 0);
}

// The whole of the current row, while the detail is shown.
void frmBench::showDetail() {
    // Called at each refresh of the rows, so it does no work while the detail is hidden. The
    // toggled handler of the Details button calls it again when it is shown.
    if (!txtDetail->isVisible())
        return;
    const int row = m_view->currentRow();
    const QString text =
        row >= 0 && row < m_model->count() ? rowDetailText(m_model->row(row)) : QString();
    // Unchanged text is not set again, since setPlainText would drop the operator's selection and
    // scroll position.
    if (text == txtDetail->toPlainText())
        return;
    // A detail read while it is brought up to date stays where it was scrolled to.
    const int scrolled = txtDetail->verticalScrollBar()->value();
    txtDetail->setPlainText(text);
    txtDetail->verticalScrollBar()->setValue(scrolled);
}

// Units that wait to be switched off and on stand out in their rows; one more waiting asks
// for the operator's attention.
void frmBench::powerCyclesChanged() {
    const int waiting = m_model->powerCycleCount();
    // Only a rise counts. From 1 to 2 asks; from 2 to 1 just stores the lower number, so that the
    // next rise to 2 asks again. A window hidden for closing does not ask.
    if (waiting > m_powerCycles && !m_closeAfterRun)
        askForAttention(Attention::PowerCycle);
    m_powerCycles = waiting;
}

DesktopNotifier& frmBench::notifier() {
    // Made at first use and then kept, so notifications and launcher progress share one object.
    // cmdStart_Click calls this early for that reason.
    if (!m_notifier)
        m_notifier = std::make_unique<DesktopNotifier>();
    return *m_notifier;
}

void frmBench::notifyDesktop(const QString& summary, const QString& body,
                             DesktopNotifier::Urgency urgency) {
    notifier().notify(summary, body, urgency);
}

void frmBench::showLauncherProgress(double fraction, bool visible) {
    notifier().setProgress(fraction, visible);
}

QString frmBench::runningText() const {
    // The wording follows the mode: a station names its ports, as the number of units is open,
    // while a single pass has one unit per port and names units. A station on 3 ports gives
    // "Programming units on 3 ports in the bench window."
    const int ports = m_batch ? int(m_batch->ports().size()) : 0;
    if (m_batch && m_batch->mode() == Batch::Mode::Station)
        return QStringLiteral("Programming units on %1 in the bench window.")
            .arg(ports == 1 ? QStringLiteral("1 port") : QStringLiteral("%1 ports").arg(ports));
    return QStringLiteral("Programming %1 in the bench window.").arg(unitsText(ports));
}

// ---------------------------------------------------------------------------------------
// Selection and results

void frmBench::cmdSelectAll_Click() {
    // The ticks of a running batch must not change, as its rows were fixed at the start. The
    // controls are refreshed afterwards because Start depends on whether any row is ticked.
    if (m_running)
        return;
    for (int i = 0; i < m_model->count(); ++i)
        m_model->setTicked(i, true);
    m_view->flush();
    updateControls();
}

void frmBench::cmdSelectNone_Click() {
    if (m_running)
        return;
    for (int i = 0; i < m_model->count(); ++i)
        m_model->setTicked(i, false);
    m_view->flush();
    updateControls();
}

// Built from the current rows with the image and checksum noted at the start of the run, the same
// lines that exportResults writes as CSV.
QString frmBench::resultsText() const {
    return ResultTable::tabSeparated(
        ResultTable::lines(m_model->rows(), m_runImage, m_runChecksum));
}

void frmBench::cmdCopyResults_Click() {
    QGuiApplication::clipboard()->setText(resultsText());
}

bool frmBench::exportResults(const QString& path, QString* error) const {
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed
    // export leaves an existing file of that name as it was.
    QSaveFile file(path);
    const QByteArray bytes =
        ResultTable::csv(ResultTable::lines(m_model->rows(), m_runImage, m_runChecksum)).toUtf8();
    // The conditions run in order and stop at the first failure: open, a full write, commit. The
    // error text is read before the write is cancelled, and a null error pointer is allowed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

void frmBench::cmdExportResults_Click() {
    QString folder = ReadIni(Settings::PathSection, Settings::LastPathKey);
    // The last path is only a starting point; if it is empty or no longer a folder, the dialog
    // starts in the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path =
        UserDialogs::current().saveFile(this, QStringLiteral("Export Results"),
                                        QDir(folder).filePath(QStringLiteral("results.csv")),
                                        QStringLiteral("CSV File (*.csv)"), {});
    if (path.isEmpty())
        return;
    QString error;
    if (!exportResults(path, &error))
        refuse(QStringLiteral("The results cannot be written to %1: %2.")
                   .arg(QDir::toNativeSeparators(path), error));
}

void frmBench::linesClosed() {
    // The last step of a close asked for during a run. If reopen has cleared the flag meanwhile,
    // the window stays open.
    if (!m_closeAfterRun || m_running)
        return;
    // Cleared before the close, so that the flag does not carry over and close the window after a
    // later run.
    m_closeAfterRun = false;
    close();
}

// The rows let go of the batch's ports first; lines still closing are cut.
void frmBench::dropBatch() {
    if (!m_batch)
        return;
    // The order matters: the rows stop following first, then this window's connections are dropped
    // so that cutting the lines does not call linesClosed or runFinished, and only then is the
    // batch destroyed.
    m_model->stopFollowing();
    m_batch->disconnect(this);
    m_batch->cutLines();
    m_batch.reset();
}

void frmBench::setRunning(bool running) {
    // The flag and the controls are settled before the signal goes out, so a receiver that asks
    // this window sees the new state.
    m_running = running;
    updateControls();
    Q_EMIT runningChanged(running);
}

// "Programming" in the settings file says "Yes" while any unit is in a transfer, so that a
// newer copy of the program leaves this one alone; while one is in a programming transfer the
// window does not close.
void frmBench::transfersChanged() {
    // Two states are kept apart. With no unit programming but one still reading, the settings
    // entry stays "Yes" while the window may already be closed.
    const bool programming = m_model->transferCount(UnitRow::Transfer::Programming) > 0;
    const bool transferring = programming || m_model->transferCount(UnitRow::Transfer::Reading) > 0;
    // Both parts act only on a change, so the settings file is not written and the signals are not
    // repeated for every transfer that begins or ends among several.
    if (transferring != m_transferring) {
        m_transferring = transferring;
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey,
                 transferring ? Settings::Yes : Settings::No);
    }
    if (programming != m_programming) {
        m_programming = programming;
        SetCloseItemEnabled(this, !programming);
        updateControls();
        Q_EMIT programmingChanged(programming);
    }
}

void frmBench::setMainBusy(bool busy) {
    // Affects Start alone; the rest of the window stays usable while the main window is at work.
    m_mainBusy = busy;
    updateControls();
}

void frmBench::updateResultControls() {
    // One row with any unit is enough for there to be something to copy or export, also while the
    // run is still going on.
    const bool results = std::any_of(m_model->rows().cbegin(), m_model->rows().cend(),
                                     [](const UnitRow& row) { return !row.units.isEmpty(); });
    cmdCopyResults->setEnabled(results);
    cmdExportResults->setEnabled(results);
}

// Works out every enabled state from the flags, the batch, the model and the image text, without
// regard to earlier states. It can therefore be called at any time, and a new condition belongs
// here rather than in the callers.
void frmBench::updateControls() {
    const bool idle = !m_running;
    const QList<QWidget*> idleControls{cboImage,   cmdBrowse,    cboSpeed,
                                       chkVerify,  chkStation,   txtNetworkPort,
                                       cmdAddPort, cmdSelectAll, cmdSelectNone};
    // A control that becomes unavailable while it has the focus would pass it on to the next
    // one, and that one to the next (each row's check box among them, which scrolls each
    // into view): the focus goes to Cancel at once, as the main window's goes to its Cancel.
    if (m_running) {
        // Cancel is enabled before it gets the focus, because a disabled widget cannot take it.
        cmdCancel->setEnabled(true);
        QWidget* focused = QApplication::focusWidget();
        // True for the control itself or for one that contains the focused widget, such as the
        // image box around its line edit or the view around a row's check box. The null test on
        // focused comes first in the condition below.
        const auto leaving = [&](QWidget* control) {
            return control == focused || control->isAncestorOf(focused);
        };
        // Start is named separately because it is not in the idle list: it has further conditions
        // of its own, and it is where the focus usually is when a run begins.
        if (focused && focused != cmdCancel &&
            (leaving(cmdStart) || leaving(m_view) ||
             std::any_of(idleControls.cbegin(), idleControls.cend(), leaving)))
            cmdCancel->setFocus(Qt::OtherFocusReason);
    }
    for (QWidget* control : idleControls)
        control->setEnabled(idle);
    m_view->setTickingEnabled(idle);
    // Set again after the loop, which enabled both by the idle state alone: with no rows there is
    // nothing to select.
    cmdSelectAll->setEnabled(idle && m_model->count() > 0);
    cmdSelectNone->setEnabled(idle && m_model->count() > 0);
    updateResultControls();
    // The same conditions as at the top of cmdStart_Click, so an enabled button gets past its
    // first tests.
    cmdStart->setEnabled(idle && !m_mainBusy && !m_model->tickedRows().isEmpty() &&
                         !cboImage->currentText().trimmed().isEmpty());
    cmdStop->setEnabled(m_running && m_batch && m_batch->mode() == Batch::Mode::Station &&
                        !m_batch->isStopping());
    cmdCancel->setEnabled(m_running);
    // Close stays available during a run as long as no unit is being programmed; closeEvent then
    // asks whether to cancel.
    cmdClose->setEnabled(!m_programming);
}

QString frmBench::resultText() const {
    return lblResult->text();
}

void frmBench::setResult(const QString& text) {
    lblResult->setText(text);
}

// ---------------------------------------------------------------------------------------
// Closing

void frmBench::askForAttention(Attention) {
    // Both kinds of attention are treated alike. alert() marks the window in the task bar and has
    // no effect while it is active.
    QApplication::alert(this);
}

void frmBench::askAboutRun(QWidget* parent, Closer closer,
                           const std::function<void()>& cancelAndClose) {
    // Outside a run nothing is asked, and cancelAndClose is not called either.
    if (!m_running || !m_batch)
        return;
    // Only one question at a time: a further request brings the open one to the front, and its own
    // cancelAndClose is not used.
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    const bool program = closer == Closer::Program;
    const QString title = program ? ApplicationTitle() : Title;
    if (m_programming) {
        // A unit cut off in its programming transfer must be programmed again: the close waits
        // until every such transfer is done.
        QStringList ports;
        // The close is possible only when the slowest unit is done, so the longest time counts: 40
        // s and 65 s left give 65 s. One unit with an unknown time, below 0, makes the whole
        // figure unknown, and the message leaves it out.
        qint64 longest = 0;
        bool known = true;
        for (const UnitRow& row : m_model->rows()) {
            if (row.transfer != UnitRow::Transfer::Programming)
                continue;
            ports << row.port.label;
            if (row.remainingMs < 0)
                known = false;
            else
                longest = qMax(longest, row.remainingMs);
        }
        const bool one = ports.size() == 1;
        QString when = one ? QStringLiteral("once its programming is done")
                           : QStringLiteral("once their programming is done");
        if (known)
            when += QStringLiteral(" (%1)").arg(BatchSummary::remainingText(longest));
        const QString text =
            program ? QStringLiteral("Kestrova cannot quit while %1 %2 being programmed in the "
                                     "Program Several Units window. It can quit %3, or after "
                                     "Cancel in that window.")
                          .arg(portsText(ports), one ? QStringLiteral("is") : QStringLiteral("are"),
                               when)
                    : QStringLiteral("The window cannot be closed while %1 %2 being programmed. "
                                     "It can be closed %3, or after Cancel.")
                          .arg(portsText(ports), one ? QStringLiteral("is") : QStringLiteral("are"),
                               when);
        // Only an explanation with OK: the answer is ignored, and cancelAndClose is not called on
        // this path.
        m_question =
            UserDialogs::current().ask(parent, QMessageBox::Information, title, text,
                                       QMessageBox::Ok, [](QMessageBox::StandardButton) {});
        return;
    }
    const int ports = int(m_batch->ports().size());
    const bool station = m_batch->mode() == Batch::Mode::Station;
    // Waiting units count too, since cancelling ends them as well: 2 running and 3 waiting give "5
    // units are still running".
    const int unitsLeft = m_batch->counts().running + m_batch->counts().waiting;
    QString running =
        station ? QStringLiteral("The station still runs on %1")
                      .arg(ports == 1 ? QStringLiteral("1 port")
                                      : QStringLiteral("%1 ports").arg(ports))
                : QStringLiteral("%1 still running")
                      .arg(unitsLeft == 1 ? QStringLiteral("1 unit is")
                                          : QStringLiteral("%1 units are").arg(unitsLeft));
    if (program)
        running += QStringLiteral(" in the Program Several Units window");
    // "it" is the station, or the one unit left.
    const QString question = station || unitsLeft == 1 ? QStringLiteral("Cancel it and %1?")
                                                       : QStringLiteral("Cancel them and %1?");
    const QString text =
        running + QStringLiteral(". ") +
        question.arg(program ? QStringLiteral("quit") : QStringLiteral("close the window"));
    // The answer may come after this window is gone, so the handler holds a guarded pointer and
    // does nothing once that is null.
    QPointer<frmBench> self(this);
    m_question = UserDialogs::current().ask(
        parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No, [self, cancelAndClose](QMessageBox::StandardButton answer) {
            // Anything but Yes leaves the run going, including closing the question, for which No
            // is the default.
            if (!self || answer != QMessageBox::Yes)
                return;
            // The run may have come to a programming transfer meanwhile: that close waits.
            if (self->m_programming) {
                // Queued, so the new close begins after this handler has returned. If programming
                // is still going on by then, eventFilter refuses it and explains why.
                QMetaObject::invokeMethod(
                    self, [self] { self->close(); }, Qt::QueuedConnection);
                return;
            }
            cancelAndClose();
        });
}

void frmBench::closeAfterRun() {
    // Units in a programming transfer are not cancelled this way, so the state is tested again
    // here and not only where the question was asked.
    if (!m_running || m_programming)
        return;
    // Set before the cancel, so that runFinished and linesClosed already find it. From there the
    // path is cancel, runFinished, closeLines, linesClosed and close(); the window is hidden
    // meanwhile.
    m_closeAfterRun = true;
    hide();
    cmdCancel_Click();
}

void frmBench::reopen() {
    // Withdraws the pending close, so the window stays when the lines are closed. The cancel
    // already given to the batch is not taken back.
    m_closeAfterRun = false;
    show();
}

// A close during a programming transfer is refused (the Close item is unavailable meanwhile);
// here it says why before it is refused.
bool frmBench::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Close && m_programming) {
        event->ignore();
        // The empty function is enough, because while programming askAboutRun only explains and
        // does not call it.
        askAboutRun(this, Closer::Window, {});
        // True ends the handling here: neither the filters installed earlier nor closeEvent see
        // this event.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmBench::closeEvent(QCloseEvent* event) {
    // The same rule as in eventFilter, held here too, so that this handler by itself does not
    // accept a close during a programming transfer.
    if (m_programming) {
        event->ignore();
        return;
    }
    if (m_running) {
        event->ignore();
        // While a close is already pending, a further one is ignored without asking again;
        // linesClosed finishes it.
        if (!m_closeAfterRun)
            askAboutRun(this, Closer::Window, [this] { closeAfterRun(); });
        return;
    }
    // Reached only with no run going on, so the ticks, sizes and settings saved are those the
    // operator left. The signal goes out last, after the record is shut down and the event
    // accepted.
    saveSettings();
    m_record->shutDown();
    event->accept();
    Q_EMIT closed();
}
