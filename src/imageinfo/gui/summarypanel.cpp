// SPDX-License-Identifier: MIT
#include "imageinfo/gui/summarypanel.h"

#include "imageinfo/binfileinfo.h"
#include "imageinfo/shownchecksum.h"
#include "platform/gui/userdialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The title while no model is known. It must not contain "Model:", the text softwareInfoLine looks
// for in the title.
const QString SummaryCaption = QStringLiteral("Summary:");
const QString Separator = QStringLiteral("    ");
const QString CRLF = QStringLiteral("\r\n");

// Shows the wait cursor for as long as it lives.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so the destructor removes just the one set here, on
    // every way out of the scope.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and remove one that belongs to other code.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// True when `path` names an ordinary file.
bool isOrdinaryFile(const QString& path) {
    return QFileInfo(path).isFile();
}

// Copies `source` over `destination` through a temporary file that replaces the destination
// only when it was written whole, so a failed copy never leaves a truncated file behind.
bool copyReplacing(const QString& source, const QString& destination) {
    QFile in(source);
    // The file type is tested before opening, because opening a FIFO could block.
    if (!isOrdinaryFile(source) || !in.open(QIODevice::ReadOnly))
        return false;
    // Unbuffered: with its own buffer a save file can report success after a short write on
    // a full disk and leave a truncated copy.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    QByteArray chunk;
    // An empty chunk means either the end of the file or a read error; the error test after the
    // loop tells them apart.
    while (!(chunk = in.read(1 << 16)).isEmpty()) {
        // A short write counts as a failure. After cancelWriting, commit discards the temporary
        // file and returns false, so leaving the loop is enough.
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            break;
        }
    }
    if (in.error() != QFile::NoError)
        out.cancelWriting();
    // Read from the source now but applied after commit, when the finished copy stands under its
    // final name.
    const QDateTime modified = QFileInfo(in).lastModified();
    in.close();
    if (!out.commit())
        return false;
    QFile copy(destination);
    // setFileTime needs an open file, and ReadWrite opens it without truncating it, as WriteOnly
    // alone would. A failure here is ignored: the content is already complete, and only the time
    // differs.
    if (copy.open(QIODevice::ReadWrite))
        copy.setFileTime(modified, QFileDevice::FileModificationTime);
    return true;
}

} // namespace

QString GetLongPath(const QString& path) {
    // Without this test an empty path would resolve to the current folder.
    if (path.isEmpty())
        return {};
    // A relative path is taken from the current folder, then links, "." and ".." are resolved. The
    // result is empty when the file does not exist.
    return QFileInfo(QDir::current().absoluteFilePath(path)).canonicalFilePath();
}

QString formatFileTime(const QDateTime& time) {
    // Hours run from 0 to 23 without a leading zero, so 9:05 in the morning gives "9:05:00" and
    // 9:05 in the evening "21:05:00". An invalid time gives an empty text.
    return time.toString(QStringLiteral("MM/dd/yyyy H:mm:ss"));
}

QString replaceQuestionText(const QString& fileName, const QString& existingSizeText,
                            const QDateTime& existingTime, const QString& copyingSizeText,
                            const QDateTime& copyingTime) {
    return QStringLiteral("This folder already contains a file named '") + fileName +
           QStringLiteral("'    ") + CRLF + QStringLiteral(" ") + CRLF +
           QStringLiteral("Existing file:  ") + existingSizeText + QStringLiteral(", ") +
           formatFileTime(existingTime) + CRLF + QStringLiteral("Copying file: ") +
           copyingSizeText + QStringLiteral(", ") + formatFileTime(copyingTime) + CRLF +
           QStringLiteral(" ") + CRLF +
           QStringLiteral("Would you like to replace the existing file?") + CRLF;
}

SummaryPanel::SummaryPanel(QWidget* parent)
    : QGroupBox(SummaryCaption, parent) {
    setObjectName(QStringLiteral("fraSummary"));
    // Must be installed before the first addRow, which fetches it through layout().
    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    lblChecksum = addRow("Checksum:", "Label3", "lblChecksum", 0);
    lblVersion = addRow("Version:", "Label5", "lblVersion", 1);
    lblLanguage = addRow("Language:", "Label4", "lblLanguage", 2);
    lblDateStamp = addRow("Date Stamp:", "Label6", "lblDateStamp", 3);
}

QLabel* SummaryPanel::addRow(const char* caption, const char* captionName, const char* valueName,
                             int row) {
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* label = new QLabel(QString::fromLatin1(caption), this);
    label->setObjectName(QString::fromLatin1(captionName));
    auto* value = new QLabel(this);
    value->setObjectName(QString::fromLatin1(valueName));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A screen reader names each value by its caption, also while it is empty (it would
    // otherwise take the panel's title), and reads the value as its description.
    label->setBuddy(value);
    value->setAccessibleName(label->text());
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

bool SummaryPanel::ShowFileInfo(const QString& path, bool debug) {
    bool read = false;
    {
        WaitCursor wait;
        read = GetBinFileInfo(path);
    }
    if (!read)
        return false;
    showValue(lblChecksum, shownChecksum(BinInfo, debug));
    showValue(lblVersion, BinInfo.Version);
    showValue(lblLanguage, BinInfo.Language);
    showValue(lblDateStamp, BinInfo.DateStamp);
    if (BinInfo.Model != QLatin1String("N/A")) {
        // An "&" of the model is shown as itself, not taken as a shortcut marker.
        QString model = BinInfo.Model;
        model.replace(QLatin1Char('&'), QStringLiteral("&&"));
        setTitle(QStringLiteral("Model: ") + model);
    } else
        setTitle(SummaryCaption);
    return true;
}

void SummaryPanel::ClearFileInfo() {
    for (QLabel* value : {lblChecksum, lblVersion, lblLanguage, lblDateStamp})
        showValue(value, QString());
    setTitle(SummaryCaption);
}

void SummaryPanel::showValue(QLabel* value, const QString& text) {
    value->setText(text);
    value->setAccessibleDescription(text);
}

bool SummaryPanel::hasInfo() const {
    // The checksum label doubles as the panel's state: empty at first and after ClearFileInfo,
    // filled by a successful ShowFileInfo.
    return !lblChecksum->text().isEmpty();
}

QString SummaryPanel::softwareInfoLine(const QString& operationFile) const {
    if (!hasInfo())
        return {};
    QStringList items{GetFileName(operationFile)};
    // The title tells whether a model was found; without one the item is left out, and the line
    // has six items instead of seven.
    if (title().contains(QLatin1String("Model:")))
        items << BinInfo.Model;
    // Taken from the labels, so the line carries the checksum in the form shown, short or full.
    items << lblVersion->text() << lblChecksum->text() << lblDateStamp->text()
          << lblLanguage->text() << BinInfo.SizeText;
    return items.join(Separator);
}

void SummaryPanel::copySoftwareInfo(const QString& operationFile) const {
    if (!hasInfo())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(softwareInfoLine(operationFile));
}

void SummaryPanel::copyToFolder(QWidget* owner, const QString& operationFile) const {
    if (!hasInfo())
        return;
    UserDialogs& dialogs = UserDialogs::current();
    const QString fileName = BinInfo.FileName;
    const QString folder =
        dialogs.chooseFolder(owner, QStringLiteral("Copy ") + fileName + QStringLiteral(" to..."),
                             QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    // No folder was chosen, so nothing is copied and no message appears.
    if (folder.isEmpty())
        return;
    const QString destination = QDir(folder).filePath(fileName);
    // Only an existing regular file, or a link to one, leads to the question. A folder of that
    // name does not; the copy then fails and ends in the error message below.
    if (isOrdinaryFile(destination)) {
        const QFileInfo existing(destination);
        const QString text =
            replaceQuestionText(fileName, FormatSizeText(existing.size()), existing.lastModified(),
                                BinInfo.SizeText, QFileInfo(operationFile).lastModified());
        const auto answer =
            dialogs.message(owner, QMessageBox::Warning, QStringLiteral("Confirm File Replace"),
                            text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    bool copied = false;
    {
        WaitCursor wait;
        // Joins the two parts of the path last read: "/img" and "a.bin" give "/img/a.bin". The
        // inner scope ends the wait cursor before a message can open.
        copied = copyReplacing(BinInfo.Folder + QLatin1Char('/') + fileName, destination);
    }
    // The destination is looked up once more, so a copy that is not there afterwards is reported
    // too. Success shows no message.
    if (!copied || !isOrdinaryFile(destination))
        dialogs.message(owner, QMessageBox::Warning, QStringLiteral("Copy Error"),
                        QStringLiteral("Copy file error."), QMessageBox::Ok);
}
