// SPDX-License-Identifier: MIT
#include "widgets/lazyicon.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Holds the icon made by LazyIcon::fromFiles against a plain QIcon filled from the same files,
// which serves as the reference. initTestCase writes one PNG for each of these sizes and keeps the
// list in m_files; the tests build both icons from such a list and compare the sizes offered, the
// pixmaps and the painted result.
constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A picture of its own for each size, with edges and a gradient, so that a wrong choice of
// file or of scaling shows in the pixels.
QImage pictureOf(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor::fromHsv(size % 360, 255, 255));
    // The remainder keeps the hue within 0 to 359: for 256 it is 1792 % 360 = 352. The alpha of
    // 180 brings partly transparent pixels into the comparison.
    gradient.setColorAt(1, QColor::fromHsv((size * 7) % 360, 200, 120, 180));
    painter.setBrush(gradient);
    painter.setPen(QPen(Qt::black, 1));
    // Inset by half a pixel so that the pen, 1 pixel wide, stays inside the image.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return image;
}

QImage painted(const QIcon& icon, QSize size, qreal ratio, QIcon::Mode mode) {
    // size is in logical pixels: 48 at a ratio of 2 gives an image of 96 by 96, on which the
    // painter still counts to 48.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, which could make equal icons differ.
    image.fill(Qt::white);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode);
    return image;
}

} // namespace

class TestLazyIcon : public QObject {
    Q_OBJECT

private:
    // Has to last as long as the tests, since the paths in m_files point into it.
    QTemporaryDir m_dir;
    QList<LazyIcon::File> m_files;

    QIcon iconOfFiles(const QList<LazyIcon::File>& files) const {
        QIcon icon;
        for (const LazyIcon::File& file : files)
            icon.addFile(file.path, file.size);
        return icon;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        for (const int size : Sizes) {
            const QString path = m_dir.filePath(QStringLiteral("%1.png").arg(size));
            QVERIFY(pictureOf(size).save(path));
            m_files << LazyIcon::File{QSize(size, size), path};
        }
    }

    void sameAsIconOfFiles_data();
    void sameAsIconOfFiles();
    void missingFileIsNotOffered();
};

void TestLazyIcon::sameAsIconOfFiles_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("mode");
    const std::pair<QIcon::Mode, const char*> modes[] = {{QIcon::Normal, "normal"},
                                                         {QIcon::Disabled, "disabled"},
                                                         {QIcon::Active, "active"},
                                                         {QIcon::Selected, "selected"}};
    // 10 lies below the smallest file and 300 above the largest, 20 and 100 fall between two, and
    // 16, 48 and 256 match one. With 2 ratios and 4 modes this makes 7 * 2 * 4 = 56 rows.
    for (const int size : {10, 16, 20, 48, 100, 256, 300}) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const auto& [mode, name] : modes)
                QTest::addRow("%d px at %g, %s", size, ratio, name) << size << ratio << int(mode);
        }
    }
}

// The window icon shows the same pictures as the icon QIcon makes of the same files, whatever
// size, pixel ratio and mode is asked first.
void TestLazyIcon::sameAsIconOfFiles() {
    QFETCH(int, size);
    QFETCH(qreal, ratio);
    QFETCH(int, mode);
    const auto iconMode = QIcon::Mode(mode);
    // Both icons are built anew for each row, so none has already served the request of an earlier
    // row.
    const QIcon eager = iconOfFiles(m_files);
    const QIcon lazy = LazyIcon::fromFiles(m_files);
    QVERIFY(!lazy.isNull());
    QCOMPARE(lazy.availableSizes(iconMode), eager.availableSizes(iconMode));
    const QSize asked(size, size);
    QCOMPARE(lazy.actualSize(asked, iconMode), eager.actualSize(asked, iconMode));
    const QPixmap lazyPixmap = lazy.pixmap(asked, ratio, iconMode);
    const QPixmap eagerPixmap = eager.pixmap(asked, ratio, iconMode);
    QCOMPARE(lazyPixmap.devicePixelRatio(), eagerPixmap.devicePixelRatio());
    QCOMPARE(lazyPixmap.toImage(), eagerPixmap.toImage());
    QCOMPARE(painted(lazy, asked, ratio, iconMode), painted(eager, asked, ratio, iconMode));
    // Once the pictures are read, the sizes still agree.
    QCOMPARE(lazy.availableSizes(iconMode), eager.availableSizes(iconMode));
}

void TestLazyIcon::missingFileIsNotOffered() {
    QList<LazyIcon::File> files = m_files;
    files.insert(2, LazyIcon::File{QSize(20, 20), m_dir.filePath(QStringLiteral("none.png"))});
    const QIcon lazy = LazyIcon::fromFiles(files);
    // The reference gets the same list with the missing file, so QIcon decides which sizes count.
    QCOMPARE(lazy.availableSizes(), iconOfFiles(files).availableSizes());
    QVERIFY(LazyIcon::fromFiles({}).isNull());
}

QTEST_MAIN(TestLazyIcon)
#include "tst_lazyicon.moc"
