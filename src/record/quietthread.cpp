// SPDX-License-Identifier: MIT
#include "record/quietthread.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace {

thread_local bool quiet = false;
QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (quiet && type != QtFatalMsg)
        return;
    if (previous) {
        previous(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
}

} // namespace

namespace QuietThread {

void silenceQtMessages() {
    // Installed once, in front of whatever handler the program has (a test's, say).
    static std::once_flag installed;
    std::call_once(installed, [] { previous = qInstallMessageHandler(handle); });
    quiet = true;
}

} // namespace QuietThread
