// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitrowmodel.h"

#include <QList>
#include <QString>
#include <QStringList>

// The bench's results as a table for other programs: one line per unit that is done (a station
// port's every unit the row keeps), with a header line, as tab-separated text for the clipboard
// or as CSV (RFC 4180) for a file. The columns are fixed: port, device, unit, identification,
// outcome, stage, reason, start, end, elapsed, speed, image path and checksum.
namespace ResultTable {

// "Port", "Device", "Unit", "Identification", "Outcome", "Stage", "Reason", "Start", "End",
// "Elapsed", "Speed", "Image path", "Checksum".
QStringList headings();

// One list of fields per unit, in row order and on each row oldest first: the unit's number on
// its port, its identification byte ("0x7B", empty when not asked for), the outcome's word and
// stage ("Failed", "programming"), its reason (the outcome's line and, when the line was lost,
// why), start and end in UTC (ISO 8601), the elapsed seconds ("41.3"), the contact speed in
// bit/s (empty before contact), and the image and checksum the run programmed.
QList<QStringList> lines(const QList<UnitRow>& rows, const QString& imagePath,
                         const QString& checksum);

// The header line and the lines, fields separated by tabs, each line ended by a line feed. A
// tab, a line break or another control character inside a field is written as a blank.
QString tabSeparated(const QList<QStringList>& lines);

// The same as CSV (RFC 4180): fields separated by commas, lines ended by CR LF, a field that
// holds a comma, a double quote, a line break or a blank at either end in double quotes (a
// quote inside doubled). Control characters other than line breaks are written as blanks.
QString csv(const QList<QStringList>& lines);

} // namespace ResultTable
