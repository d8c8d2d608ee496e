// SPDX-License-Identifier: MIT
#include "flashcli/infocommands.h"

#include "flashcli/cliwriter.h"
#include "flashcli/flashoptions.h"
#include "imageinfo/filecompare.h"
#include "platform/visibletext.h"

#include <QTextStream>

namespace {

// Runs the compare command: it checks the arguments, lets CompareFiles do the work and turns its
// result text and difference count into one printed line and an exit status. The status line goes
// to out even when the comparison failed; err receives only the usage text.
enum CompareExit { Identical = 0, Different = 1, Trouble = 2, Usage = 64 };

void printUsage(QTextStream& stream) {
    stream << FlashOptions::helpText(FlashOptions::Compare);
}

} // namespace

int runCompareCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const QStringList files = arguments.mid(1);
    if (files.size() == 1 &&
        (files[0] == QLatin1String("--help") || files[0] == QLatin1String("-h"))) {
        printUsage(out);
        out.flush();
        return Identical;
    }
    if (files.size() != 2 || files[0].isEmpty() || files[1].isEmpty()) {
        printUsage(err);
        err.flush();
        return Usage;
    }
    for (int i = 0; i < 2; ++i) {
        const QString error = VisibleText::undecodableNameError(
            QStringLiteral("FILE") + QString::number(i + 1), files[i]);
        if (!error.isEmpty()) {
            err << CliWriter::noticeText(error) << '\n';
            err.flush();
            return Trouble;
        }
    }
    int differences = 0;
    const QString result = CompareFiles(files[0], files[1], differences);
    const QString status = FileCompare::statusText(result, differences);
    // The status may name a file that could not be read.
    out << VisibleText::escaped(status.mid(QStringLiteral("Status: ").size())) << '\n';
    out.flush();
    if (result.contains(QLatin1String("Error:")))
        return Trouble;
    return differences == 0 ? Identical : Different;
}
