// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QGroupBox>
#include <QString>

class QLabel;

// The canonical absolute form of `path` (a relative path counts from the current folder),
// with every symbolic link resolved; empty when the path is empty or a part of it does not
// exist.
QString GetLongPath(const QString& path);

// A file time as the replace question shows it: "07/22/2004 9:05:03" (month, day, year,
// hour of the 24-hour clock without a leading zero, minutes, seconds).
QString formatFileTime(const QDateTime& time);

// The text of the question asked before Copy To Folder replaces an existing file.
QString replaceQuestionText(const QString& fileName, const QString& existingSizeText,
                            const QDateTime& existingTime, const QString& copyingSizeText,
                            const QDateTime& copyingTime);

// The main window's summary panel (fraSummary): what the last successful read of an image
// file found, and the two copy commands built on it. An empty checksum label means that no
// image information is on show.
class SummaryPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit SummaryPanel(QWidget* parent = nullptr);

    // Reads the image's information and shows it. False when the read failed; the panel then
    // keeps what it showed. `debug` shows the full checksum of every image type.
    bool ShowFileInfo(const QString& path, bool debug);
    // Empties the four values and puts back the caption "Summary:".
    void ClearFileInfo();
    // True while image information is on show.
    bool hasInfo() const;

    // The "Copy Software Info" line for the image `operationFile`; empty when nothing is shown.
    QString softwareInfoLine(const QString& operationFile) const;
    // Puts that line on the clipboard as plain text; does nothing when nothing is shown.
    void copySoftwareInfo(const QString& operationFile) const;
    // Copies the image into a folder the user picks, asking before it replaces a file of the
    // same name; reports a failed copy. Does nothing when nothing is shown.
    void copyToFolder(QWidget* owner, const QString& operationFile) const;

    QLabel* lblChecksum;
    QLabel* lblVersion;
    QLabel* lblLanguage;
    QLabel* lblDateStamp;

private:
    // Shows `text` in a value label, to the eye and to assistive tools.
    static void showValue(QLabel* value, const QString& text);
    QLabel* addRow(const char* caption, const char* captionName, const char* valueName, int row);
};
