// SPDX-License-Identifier: MIT
#include "widgets/lazyicon.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <optional>

namespace {

// The pictures come from the icon built from the files, made on first use, through calls
// that reach its engine unscaled (the QIcon that holds this engine has scaled the size for
// the device already); the sizes and whether there is anything at all are answered from the
// list until then.
class LazyFileIconEngine : public QIconEngine {
public:
    explicit LazyFileIconEngine(QList<LazyIcon::File> files)
        : m_files(std::move(files)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // At a ratio of 1 QIcon hands the size to its engine as it is.
        return loaded().pixmap(size, 1.0, mode, state);
    }
    // The pixmap of a size is the best file's picture, scaled down to fit when larger.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }
    // As the engine of an icon made from files paints: the pixmap for the rectangle at the
    // painted device's pixel ratio.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
        loaded().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode,
                 QIcon::State state) override {
        loaded().addFile(fileName, size, mode, state);
    }
    // The files are added for the normal mode and the off state, as addFile() does by default.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        if (m_loaded)
            return m_loaded->availableSizes(mode, state);
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off) {
            for (const LazyIcon::File& file : m_files)
                sizes << file.size;
        }
        return sizes;
    }
    bool isNull() override { return m_loaded ? m_loaded->isNull() : m_files.isEmpty(); }
    QString key() const override { return QStringLiteral("LazyFileIconEngine"); }
    QIconEngine* clone() const override { return new LazyFileIconEngine(*this); }

private:
    QIcon& loaded() {
        if (!m_loaded) {
            m_loaded.emplace();
            for (const LazyIcon::File& file : m_files)
                m_loaded->addFile(file.path, file.size);
        }
        return *m_loaded;
    }

    QList<LazyIcon::File> m_files;
    std::optional<QIcon> m_loaded;
};

} // namespace

namespace LazyIcon {

QIcon fromFiles(const QList<File>& files) {
    // A file that is not there would be left out by addFile(), so its size is never offered.
    QList<File> present;
    for (const File& file : files) {
        if (QFileInfo::exists(file.path))
            present << file;
    }
    return QIcon(new LazyFileIconEngine(present));
}

} // namespace LazyIcon
