// SPDX-License-Identifier: MIT
#include "flashcli/infocommands.h"

#include "flashcli/cliwriter.h"
#include "flashcli/flashoptions.h"
#include "imageinfo/binfileinfo.h"
#include "platform/visibletext.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextStream>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Runs the info command: it parses the arguments, has the image read into the shared BinInfo
// record, and prints that record as text lines or as one JSON object. Both forms are built from
// the same field list, so a field added in recordFields appears in both. When reading fails, the
// file is examined a second time just to word the message.
enum InfoExit { Success = 0, Unreadable = 5, Usage = 64 };

void printUsage(QTextStream& stream) {
    stream << FlashOptions::helpText(FlashOptions::Info);
}

struct InfoArguments {
    QString image;
    bool json = false;
    bool help = false;
};

// Options and the path may come in any order. An unknown option ends the loop at once and so beats
// --help, while --help excuses a missing or surplus path. A lone "-" is taken as a path.
std::optional<InfoArguments> parseArguments(const QStringList& arguments) {
    InfoArguments parsed;
    QStringList paths;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--json"))
            parsed.json = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            parsed.help = true;
        else if (argument.startsWith(u'-') && argument.size() > 1)
            return std::nullopt;
        else
            paths << argument;
    }
    if (parsed.help)
        return parsed;
    if (paths.size() != 1 || paths[0].isEmpty())
        return std::nullopt;
    parsed.image = paths[0];
    return parsed;
}

// Says why a read failed: the file itself, or an information block that cannot be read.
QString failureText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("cannot open %1: no such file").arg(path);
    if (!info.isFile())
        return QStringLiteral("cannot open %1: not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    if (file.size() > LargestImageLength)
        return QStringLiteral("cannot read the image information of %1: the file is longer "
                              "than any image (%2 bytes)")
            .arg(path)
            .arg(LargestImageLength);
    return QStringLiteral("cannot read the image information of %1: the file is too short or "
                          "its information block is damaged")
        .arg(path);
}

using Field = std::pair<QString, QJsonValue>;

// The order here is the order of the plain output. QJsonObject sorts its keys, so the JSON form
// does not follow it. An absent format becomes JSON null.
std::vector<Field> recordFields(const BinFileInfo& info, const std::optional<QString>& format) {
    return {
        {QStringLiteral("Checksum"), info.Checksum},
        {QStringLiteral("ChecksumShort"), info.ChecksumShort},
        {QStringLiteral("Version"), info.Version},
        {QStringLiteral("Language"), info.Language},
        {QStringLiteral("DateStamp"), info.DateStamp},
        {QStringLiteral("Model"), info.Model},
        {QStringLiteral("FileName"), info.FileName},
        {QStringLiteral("Folder"), info.Folder},
        {QStringLiteral("SizeText"), info.SizeText},
        {QStringLiteral("FileClass"), info.FileClass},
        {QStringLiteral("ImageType"), info.ImageType},
        {QStringLiteral("HasBC0DMark"), info.HasBC0DMark},
        {QStringLiteral("HasInfoHeader"), info.HasInfoHeader},
        {QStringLiteral("Format"), format ? QJsonValue(*format) : QJsonValue()},
    };
}

QString plainValue(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toInteger());
    // A null value gives an empty string, so a missing format prints as "Format: " with nothing
    // after it.
    return value.toString();
}

} // namespace

int runInfoCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const std::optional<InfoArguments> parsed = parseArguments(arguments);
    if (!parsed) {
        printUsage(err);
        err.flush();
        return Usage;
    }
    if (parsed->help) {
        printUsage(out);
        out.flush();
        return Success;
    }
    QString failure = VisibleText::undecodableNameError(QStringLiteral("IMAGE"), parsed->image);
    if (failure.isEmpty() && !GetBinFileInfo(parsed->image))
        failure = failureText(parsed->image);
    if (!failure.isEmpty()) {
        err << CliWriter::noticeText(failure) << '\n';
        err.flush();
        return Unreadable;
    }
    const std::vector<Field> fields = recordFields(BinInfo, CheckFileFormat(parsed->image));
    if (parsed->json) {
        QJsonObject object;
        for (const Field& field : fields)
            object.insert(field.first, field.second);
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    } else {
        for (const Field& field : fields)
            out << field.first << ": " << VisibleText::escaped(plainValue(field.second)) << '\n';
    }
    out.flush();
    return Success;
}
