// SPDX-License-Identifier: MIT
#include "settings/desktopintegration.h"

#include "settings/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringView>

#include <algorithm>
#include <optional>

// The icon lives in this static library's resources; they must be registered by name before
// the first read, or the linker may leave them out.
static void initIconResource() {
    Q_INIT_RESOURCE(desktopintegration);
}

namespace {

// The desktop tools finish in milliseconds; a tool that hangs is abandoned after this.
constexpr int ToolTimeLimitMs = 5000;

constexpr auto EntryGroup = "Desktop Entry";

QString userFolder(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the base-directory rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallback;
}

// Runs a desktop tool found on PATH with its arguments as a list (no shell), waits for it up
// to the limit and returns its standard output; ok tells whether it ran and exited with 0.
QByteArray runTool(const QString& name, const QStringList& arguments, bool* ok = nullptr) {
    if (ok)
        *ok = false;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(ToolTimeLimitMs))
        return {};
    if (!process.waitForFinished(ToolTimeLimitMs)) {
        process.kill();
        process.waitForFinished(ToolTimeLimitMs);
        return {};
    }
    if (ok)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// Writes a new version of the file beside it and puts it in place in one step. A symbolic link
// (a list kept with the user's other dot files, say) stays a link: its target is written.
bool writeWhole(const QString& path, const QByteArray& data) {
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    if (target.isEmpty())
        return false; // a dangling link
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Reads a file that is edited in place; false when it exists but cannot be read, so that an
// edit never replaces contents it has not seen.
bool readForEdit(const QString& path, QByteArray* text) {
    text->clear();
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = file.readAll();
    return file.error() == QFileDevice::NoError;
}

void setDefaultHandler(const QByteArray& value) {
    const QString lists = DesktopIntegration::mimeAppsPath();
    QByteArray old;
    if (!readForEdit(lists, &old))
        return;
    const QByteArray edited = DesktopIntegration::editKeyFileLine(
        old, "Default Applications", DesktopIntegration::MimeType, value);
    if (edited != old)
        writeWhole(lists, edited);
}

QByteArray iconData() {
    initIconResource();
    return readWhole(QStringLiteral(":/kestrova/kestrova.svg"));
}

void refreshDatabases() {
    const QString data = DesktopIntegration::dataHome();
    runTool(QStringLiteral("update-mime-database"), {data + QStringLiteral("/mime")});
    runTool(QStringLiteral("update-desktop-database"), {data + QStringLiteral("/applications")});
}

bool lineIsGroupHeader(const QByteArray& line) {
    return line.trimmed().startsWith('[');
}

bool lineHasKey(const QByteArray& line, const QByteArray& key) {
    const qsizetype equals = line.indexOf('=');
    return equals > 0 && line.left(equals).trimmed() == key;
}

// Lines [begin, end) of group `group`; begin is the header's index, -1 when there is none.
std::pair<qsizetype, qsizetype> groupRange(const QList<QByteArray>& lines,
                                           const QByteArray& group) {
    const QByteArray header = '[' + group + ']';
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() != header)
            continue;
        qsizetype end = i + 1;
        while (end < lines.size() && !lineIsGroupHeader(lines[end]))
            ++end;
        return {i, end};
    }
    return {-1, -1};
}

QList<QByteArray> splitLines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the text's final line end
    return lines;
}

QByteArray joinLines(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    return text;
}

void appendGroup(QList<QByteArray>& lines, const QByteArray& group, const QByteArray& entry) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
        lines.append(QByteArray());
    lines.append('[' + group + ']');
    lines.append(entry);
}

// The icon goes when neither the association entry nor the launcher uses it. `shortcut` is
// the launcher's path when the caller knows it; otherwise it is looked up only when needed.
void removeIconUnlessUsed(const QString& shortcut = QString()) {
    const QString icon = DesktopIntegration::iconPath();
    if (!QFileInfo::exists(icon) || QFileInfo::exists(DesktopIntegration::entryPath()))
        return;
    if (!QFileInfo::exists(shortcut.isEmpty() ? DesktopIntegration::shortcutPath() : shortcut))
        QFile::remove(icon);
}

// Characters that the shell behind xdg-user-dir would treat as more than themselves in an
// unquoted expansion or in a quoted assignment: blanks split words, wildcards match files,
// quotes, '$', '`' and '\' expand or escape.
bool plainForShell(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || QStringLiteral("\"'`$\\*?[").contains(c))
            return false;
    }
    return true;
}

// One line of user-dirs.dirs in its documented form, XDG_<NAME>_DIR="$HOME/..." or
// XDG_<NAME>_DIR="...": the name (up to the first "=": "XDG_", letters, digits and "_", then
// "_DIR"), whether the value starts with $HOME (followed by "/" or the closing quote), and
// the rest of the value (no quote in it). Nothing for any other line.
struct UserDirsLine {
    QStringView name;
    bool fromHome = false;
    QStringView rest;
};

bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

std::optional<UserDirsLine> documentedLine(QStringView text) {
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    UserDirsLine line;
    line.name = text.left(equals);
    if (line.name.size() < 8 || !line.name.startsWith(u"XDG_") || !line.name.endsWith(u"_DIR") ||
        !std::all_of(line.name.begin(), line.name.end(), isNameCharacter))
        return std::nullopt;
    QStringView value = text.mid(equals + 1);
    if (value.size() < 2 || value.front() != u'"' || value.back() != u'"')
        return std::nullopt;
    value = value.mid(1, value.size() - 2);
    if (value.contains(u'"'))
        return std::nullopt;
    line.fromHome = value.startsWith(u"$HOME") && (value.size() == 5 || value.at(5) == u'/');
    line.rest = line.fromHome ? value.mid(5) : value;
    return line;
}

// Where the desktop folder is found. xdg-user-dir sources user-dirs.dirs in a shell and prints
// XDG_DESKTOP_DIR, else $HOME/Desktop. Where the file is missing or holds only lines of its
// documented form (comments and blank lines besides) with values a shell takes as they are,
// the last XDG_DESKTOP_DIR line, $HOME put in, is the tool's answer without a shell (as
// QStandardPaths reads it too). Where the file does not set the folder, the tool takes
// XDG_DESKTOP_DIR from the environment; any other form only the tool's shell reads exactly.
enum class DesktopSource {
    File,        // the file's last XDG_DESKTOP_DIR line, or $HOME/Desktop
    Environment, // XDG_DESKTOP_DIR from the environment
    Tool,        // only the tool's shell reads the settings exactly
};

// *folder receives the folder for DesktopSource::File.
DesktopSource desktopSource(QString* environment, bool* named, QString* folder) {
    *named = false;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !plainForShell(home))
        return DesktopSource::Tool;
    *environment = qEnvironmentVariable("XDG_DESKTOP_DIR");
    if (!plainForShell(*environment))
        return DesktopSource::Tool;
    // The tool's own rule: a set, non-empty XDG_CONFIG_HOME is used as it is.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = home + QStringLiteral("/.config");
    else if (!plainForShell(config))
        return DesktopSource::Tool;
    bool fileSetsIt = false;
    const QFileInfo dirs(config + QStringLiteral("/user-dirs.dirs"));
    if (dirs.exists() || dirs.isSymLink()) {
        if (!dirs.isFile())
            return DesktopSource::Tool;
        QFile file(dirs.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return DesktopSource::Tool;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            if (raw.contains('\r'))
                return DesktopSource::Tool; // the shell keeps a carriage return in the value
            const QString text = QString::fromLocal8Bit(raw);
            if (text.trimmed().isEmpty() || text.trimmed().startsWith(u'#'))
                continue;
            const std::optional<UserDirsLine> line = documentedLine(text);
            if (!line || !plainForShell(line->rest.toString()) ||
                line->rest.contains(QLatin1String("_DIR=")))
                return DesktopSource::Tool;
            if (line->name == QLatin1String("XDG_DESKTOP_DIR")) {
                fileSetsIt = true;
                *folder = (line->fromHome ? home : QString()) + line->rest.toString();
            }
        }
    }
    *named = fileSetsIt || !environment->isEmpty();
    if (!fileSetsIt && environment->isEmpty())
        *folder = home + QStringLiteral("/Desktop");
    return fileSetsIt || environment->isEmpty() ? DesktopSource::File : DesktopSource::Environment;
}

void installIcon() {
    const QByteArray icon = iconData();
    if (!icon.isEmpty() && readWhole(DesktopIntegration::iconPath()) != icon)
        writeWhole(DesktopIntegration::iconPath(), icon);
}

QByteArray entryHead(const QString& exePath, const QString& execSuffix) {
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Version=1.4\n"
                      "Name=Kestrova\n"
                      "GenericName=Firmware Loader\n"
                      "Comment=Load firmware into a video multiplexer unit over RS-232\n"
                      "Icon=kestrova\n";
    text += "Exec=" +
            DesktopIntegration::escapeDesktopString(DesktopIntegration::programCommand(exePath) +
                                                    execSuffix)
                .toUtf8() +
            '\n';
    text += "Terminal=false\n"
            "StartupNotify=true\n"
            "Categories=Utility;\n"
            "Keywords=firmware;flash;download;upload;serial;RS-232;COM;multiplexer;\n";
    return text;
}

} // namespace

namespace DesktopIntegration {

QString dataHome() {
    return userFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString configHome() {
    return userFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString mimePackagePath() {
    return dataHome() + QStringLiteral("/mime/packages/kestrova.xml");
}

QString entryPath() {
    return dataHome() + QStringLiteral("/applications/") + QLatin1String(EntryName);
}

QString iconPath() {
    return dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/kestrova.svg");
}

QString mimeAppsPath() {
    return configHome() + QStringLiteral("/mimeapps.list");
}

QString desktopFolder() {
    QString environment;
    bool named = false;
    QString folder;
    const DesktopSource source = desktopSource(&environment, &named, &folder);
    bool ok = true;
    // Settings that name no folder give $HOME/Desktop, with the tool or without it; the ones
    // that name one count only where the tool is installed to read them.
    if (named && QStandardPaths::findExecutable(QStringLiteral("xdg-user-dir")).isEmpty()) {
        ok = false;
    } else if (source == DesktopSource::Environment) {
        folder = environment;
    } else if (source == DesktopSource::Tool) {
        folder = QString::fromLocal8Bit(
            runTool(QStringLiteral("xdg-user-dir"), {QStringLiteral("DESKTOP")}, &ok));
        while (folder.endsWith(u'\n'))
            folder.chop(1);
    }
    if (ok && !folder.isEmpty() && QDir::isAbsolutePath(folder))
        return QDir::cleanPath(folder);
    return QDir::homePath() + QStringLiteral("/Desktop");
}

QString shortcutPath() {
    return desktopFolder() + u'/' + QLatin1String(ShortcutName);
}

QString quoteExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

QString escapeDesktopString(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeDesktopString(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == u'n')
            text += u'\n';
        else if (next == u't')
            text += u'\t';
        else if (next == u'r')
            text += u'\r';
        else if (next == u's')
            text += u' ';
        else
            text += next; // "\\" and any other escaped character stand for themselves
    }
    return text;
}

QString programCommand(const QString& exePath) {
    return quoteExecArgument(exePath);
}

QByteArray mimePackage() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-kestrova-image\">\n"
           "    <comment>Kestrova File</comment>\n"
           "    <sub-class-of type=\"application/octet-stream\"/>\n"
           "    <icon name=\"kestrova\"/>\n"
           "    <glob pattern=\"*.bin\" weight=\"60\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

QByteArray entryText(const QString& exePath) {
    QByteArray text = entryHead(exePath, QStringLiteral(" %f"));
    text += "MimeType=application/x-kestrova-image;\n"
            "Actions=Flash;\n"
            "\n"
            "[Desktop Action Flash]\n"
            "Name=Flash with Kestrova\n";
    text +=
        "Exec=" + escapeDesktopString(programCommand(exePath) + QStringLiteral(" %f")).toUtf8() +
        '\n';
    return text;
}

QByteArray shortcutText(const QString& exePath) {
    return entryHead(exePath, QString());
}

QByteArray editKeyFileLine(const QByteArray& text, const QByteArray& group, const QByteArray& key,
                           const QByteArray& value) {
    QList<QByteArray> lines = splitLines(text);
    const QByteArray entry = key + '=' + value;
    auto [begin, end] = groupRange(lines, group);
    if (begin < 0) {
        if (!value.isEmpty())
            appendGroup(lines, group, entry);
        return joinLines(lines);
    }
    bool placed = value.isEmpty();
    for (qsizetype i = end - 1; i > begin; --i) {
        if (!lineHasKey(lines[i], key))
            continue;
        if (!placed) {
            lines[i] = entry;
            placed = true;
        } else {
            lines.removeAt(i);
        }
    }
    if (!placed) {
        qsizetype at = end;
        while (at - 1 > begin && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
    }
    return joinLines(lines);
}

QString keyFileValue(const QByteArray& text, const QByteArray& group, const QByteArray& key) {
    const QList<QByteArray> lines = splitLines(text);
    const auto [begin, end] = groupRange(lines, group);
    for (qsizetype i = begin + 1; begin >= 0 && i < end; ++i) {
        if (!lineHasKey(lines[i], key))
            continue;
        const QByteArray value = lines[i].mid(lines[i].indexOf('=') + 1).trimmed();
        return unescapeDesktopString(QString::fromUtf8(value));
    }
    return {};
}

} // namespace DesktopIntegration

using namespace DesktopIntegration;

void RegisterFileType(const QString& exePath) {
    if (exePath.isEmpty())
        return; // an entry that runs nothing would only break opening the files
    writeWhole(mimePackagePath(), mimePackage());
    installIcon();
    writeWhole(entryPath(), entryText(exePath));
    setDefaultHandler(QByteArray(EntryName) + ';');
    refreshDatabases();
}

void UnregisterFileType() {
    QFile::remove(mimePackagePath());
    QFile::remove(entryPath());
    removeIconUnlessUsed();
    if (QFileInfo::exists(mimeAppsPath()))
        setDefaultHandler(QByteArray());
    refreshDatabases();
}

QString registeredCommand() {
    QString command = keyFileValue(readWhole(entryPath()), EntryGroup, "Exec");
    if (command.endsWith(QLatin1String(" %f")))
        command.chop(3);
    return command;
}

bool registrationPointsElsewhere(const QString& exePath) {
    const QString command = registeredCommand();
    return !command.isEmpty() && command != programCommand(exePath);
}

void RefreshFileTypeRegistration(const QString& exePath) {
    if (registeredCommand().isEmpty()) {
        WriteIni(Settings::OptionsSection, Settings::ContextMenuKey, Settings::No);
        return;
    }
    if (registrationPointsElsewhere(exePath)) {
        RegisterFileType(exePath);
        WriteIni(Settings::OptionsSection, Settings::ContextMenuKey, Settings::Yes);
    }
}

void CreateDesktopShortcut(const QString& exePath) {
    if (exePath.isEmpty())
        return;
    installIcon();
    const QString path = shortcutPath();
    const QByteArray text = shortcutText(exePath);
    const QFile::Permissions executable = QFile::ExeOwner | QFile::ExeUser;
    // A launcher that is already as it would be written (every start with Desktop = "Yes"
    // finds it so) was marked trusted when it was written: it is left as it is, and no tool
    // is started for it.
    if ((QFile::permissions(path) & executable) == executable && readWhole(path) == text)
        return;
    if (!writeWhole(path, text))
        return;
    QFile::setPermissions(path, QFile::permissions(path) | executable);
    runTool(QStringLiteral("gio"), {QStringLiteral("set"), path,
                                    QStringLiteral("metadata::trusted"), QStringLiteral("true")});
}

void removeDesktopShortcut() {
    const QString path = shortcutPath();
    QFile::remove(path);
    removeIconUnlessUsed(path);
}

void RefreshDesktopShortcut(const QString& exePath) {
    if (ReadIni(Settings::OptionsSection, Settings::DesktopKey) == QLatin1String(Settings::Yes)) {
        CreateDesktopShortcut(exePath);
        return;
    }
    removeDesktopShortcut();
    WriteIni(Settings::OptionsSection, Settings::DesktopKey, Settings::No);
}
