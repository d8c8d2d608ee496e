// SPDX-License-Identifier: MIT
#include "mainwindow/commandline.h"

#include "kestrova_version.h"
#include "platform/gui/userdialogs.h"
#include "platform/visibletext.h"

#include <cstring>

namespace CommandLine {

QString UsageText() {
    return QStringLiteral("Usage: kestrova [IMAGE]\n"
                          "       kestrova --bench\n"
                          "\n"
                          "Opens the Kestrova window. With IMAGE, programs that image into the "
                          "unit at once.\n"
                          "\n"
                          "Options:\n"
                          "  --bench        Opens the Program Several Units window too, to program "
                          "several\n"
                          "                 units at once.\n"
                          "  -h, --help     Displays this help.\n"
                          "  -v, --version  Displays version information.\n");
}

QString VersionLine() {
    return QStringLiteral("kestrova ") + QString::fromLatin1(KestrovaVersion::Text) +
           QLatin1Char('\n');
}

std::optional<int> AnswerInfoOption(int argc, char* argv[]) {
    if (argc < 2 || !argv[1])
        return std::nullopt;
    const char* first = argv[1];
    QString text;
    // Only the first argument is looked at, and it must match exactly: with an image first, a
    // later "--help" has no effect.
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0)
        text = UsageText();
    else if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-v") == 0)
        text = VersionLine();
    else
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // fwrite may only fill the buffer, so a failed write can first show up at the flush; the
    // status is then 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::optional<int> RefuseUnopenableImage(const QString& image, FILE* err) {
    if (image.isEmpty())
        return std::nullopt;
    const QString error = VisibleText::undecodableNameError(QStringLiteral("IMAGE"), image);
    if (error.isEmpty())
        return std::nullopt;
    const QString shown = VisibleText::escaped(error);
    const QByteArray line = QStringLiteral("kestrova: %1\n").arg(shown).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), err);
    std::fflush(err);
    UserDialogs::current().message(nullptr, QMessageBox::Critical, QStringLiteral("Kestrova"),
                                   shown.left(1).toUpper() + shown.mid(1), QMessageBox::Ok);
    return UnopenableImageStatus;
}

} // namespace CommandLine
